// The floors of the source tree, checked on every build: each folder includes only its own headers
// and those of the floors below it, Qt stays in the dialog, and no two files include each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The floors, lowest first. A folder may include its own headers and those of a lower floor; two
// folders of one floor never include each other.
struct Floor {
    // The first component of a path under the source root, compared as a whole by floorOf.
    const char* folder;
    int level;
    bool qtAllowed;
};
// Equal levels make siblings: formats and serial may not include each other, nor may app and
// tools. A new top folder needs an entry here, or its files are neither walked nor accepted as the
// target of a quoted include.
constexpr Floor kFloors[] = {
    {"platform", 0, false}, {"formats", 1, false}, {"serial", 1, false},
    {"transfer", 2, false}, {"app", 3, true},      {"tools", 3, false},
};
// Headers the build writes, open to every floor.
constexpr const char* kGeneratedHeaders[] = {"quilan_version.h"};

// Takes the text before the first slash, so platform/linux/tty.cpp is on the platform floor. The
// result points into kFloors, which lets floorFault compare floors by address; it is null for any
// other folder.
const Floor* floorOf(const std::string& path) {
    const std::string top = path.substr(0, path.find('/'));
    for (const Floor& floor : kFloors) {
        if (top == floor.folder) {
            return &floor;
        }
    }
    return nullptr;
}

bool isGenerated(const std::string& header) {
    return std::find(std::begin(kGeneratedHeaders), std::end(kGeneratedHeaders), header) !=
           std::end(kGeneratedHeaders);
}

// <QtWidgets>, <QtCore/qglobal.h>, <QIcon>, ...
bool isQtHeader(const std::string& header) {
    // The case of the letters decides: QString and QtCore/qglobal.h match, while the standard
    // header queue does not. The cast is needed because isupper is undefined for negative char
    // values.
    return header.size() >= 2 && header[0] == 'Q' &&
           (header[1] == 't' || std::isupper(static_cast<unsigned char>(header[1])));
}

// The header named by an include directive, with true for the <> form; nothing on any other line.
std::optional<std::pair<std::string, bool>> includedHeader(std::string_view line) {
    auto skipSpace = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
    };
    skipSpace();
    // A directive must be the first thing on its line after blanks, so a line that starts with //
    // is passed over.
    if (!line.starts_with('#')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    skipSpace();
    if (!line.starts_with("include")) {
        return std::nullopt;
    }
    line.remove_prefix(std::string_view("include").size());
    skipSpace();
    // A name must open with a bracket or a quote. This drops includes through a macro, and
    // include_next, where an underscore follows the word.
    if (line.empty() || (line.front() != '<' && line.front() != '"')) {
        return std::nullopt;
    }
    const bool angled = line.front() == '<';
    line.remove_prefix(1);
    // The name ends at the mark matching its opener, so a comment after the directive does no
    // harm.
    const std::size_t end = line.find(angled ? '>' : '"');
    if (end == std::string_view::npos || end == 0) {
        return std::nullopt;
    }
    return std::pair{std::string(line.substr(0, end)), angled};
}

// Faults are worded with `header` and `target`, but floors and cycles are judged by `target`
// alone.
struct Include {
    int line;
    std::string header;  // as written
    std::string target;  // relative to the source root
    bool angled;
};

// The includes of one file, given by its path relative to the source root. A quoted include
// without a folder, or one starting with '.', is taken relative to the including file, as the
// compiler looks for it first.
std::vector<Include> includesOf(const std::string& path, std::istream& text) {
    std::vector<Include> found;
    std::string line;
    // Lines without an include are counted too, so the number is the one an editor shows.
    for (int number = 1; std::getline(text, line); ++number) {
        auto header = includedHeader(line);
        if (!header) {
            continue;
        }
        Include include{number, header->first, header->first, header->second};
        // In platform/linux/tty.cpp, "tty.h" becomes platform/linux/tty.h; in formats/package.cpp,
        // "../transfer/transfer_state.h" becomes transfer/transfer_state.h. The path is worked out
        // as text without touching the disk, so the tests can use invented files. Generated
        // headers keep their bare name.
        if (!include.angled && !isGenerated(include.header) &&
            (include.header.find('/') == std::string::npos || include.header[0] == '.')) {
            include.target =
                (fs::path(path).parent_path() / include.header).lexically_normal().generic_string();
        }
        found.push_back(include);
    }
    return found;
}

// What is wrong with one include, or nothing.
std::optional<std::string> floorFault(const std::string& path, const Include& include) {
    const Floor* own = floorOf(path);
    // A file outside the floors is bound by no rule.
    if (own == nullptr) {
        return std::nullopt;
    }
    // Qt is tested before the floors, because its headers belong to none of them and would
    // otherwise pass below as library headers.
    if (include.angled && isQtHeader(include.header)) {
        if (own->qtAllowed) {
            return std::nullopt;
        }
        return "includes the Qt header <" + include.header + ">; Qt belongs to app/ alone";
    }
    if (isGenerated(include.header)) {
        return std::nullopt;
    }
    const Floor* theirs = floorOf(include.target);
    if (theirs == nullptr) {
        // An unknown name in brackets passes, but one in quotes is a fault: that is how
        // tests/support/wait_for.h is caught. A floor's header written in brackets is found by
        // floorOf and judged like a quoted one.
        if (include.angled) {
            return std::nullopt;  // a system or library header
        }
        return "includes \"" + include.header + "\", which is no header of the floors";
    }
    if (theirs == own || theirs->level < own->level) {
        return std::nullopt;
    }
    const std::string where = std::string(theirs->folder) + "/";
    // The own floor was let through above, so an equal level here means a different folder beside
    // it.
    if (theirs->level == own->level) {
        return "includes " + include.target + " of the sibling floor " + where;
    }
    return "includes " + include.target + " of the floor above, " + where;
}

using IncludeMap = std::map<std::string, std::vector<Include>>;

// Faults come out as path:line: text, in the order of the map's paths and then of the lines.
std::vector<std::string> floorFaults(const IncludeMap& files) {
    std::vector<std::string> faults;
    for (const auto& [path, includes] : files) {
        for (const Include& include : includes) {
            if (auto fault = floorFault(path, include)) {
                faults.push_back(path + ":" + std::to_string(include.line) + ": " + *fault);
            }
        }
    }
    return faults;
}

// Every cycle of includes among the files, each named once, with the line of each include in it.
class CycleFinder {
public:
    // Keeps a reference, so the map must live until find() has returned. A temporary map in the
    // same expression, as in the cycle test, lasts long enough.
    explicit CycleFinder(const IncludeMap& files) : m_files(files) {}

    std::vector<std::string> find() {
        // Every file serves as a start, since a cycle need not be reachable from the first one.
        // Files already finished return at once.
        for (const auto& entry : m_files) {
            visit(entry.first);
        }
        return m_cycles;
    }

private:
    struct Step {
        std::string file;
        int line;  // of the include that leads on from it
    };

    void visit(const std::string& file) {
        // Each file's includes are followed once, so an include that closes a cycle is reported
        // once, and a header shared by many files costs no repeated walk.
        if (m_done.count(file) != 0) {
            return;
        }
        auto it = m_files.find(file);
        // System and generated headers have no entry in the map and end the walk here.
        if (it == m_files.end()) {
            return;
        }
        m_onPath.insert(file);
        for (const Include& include : it->second) {
            // Pushed before the target is looked at, so that report() finds the closing include as
            // the last step. A file that includes itself is then a cycle of one step.
            m_path.push_back({file, include.line});
            if (m_onPath.count(include.target) != 0) {
                report(include.target);
            } else {
                visit(include.target);
            }
            m_path.pop_back();
        }
        // Off the path but marked as done: a later file that includes it has found a shared
        // header, not a cycle.
        m_onPath.erase(file);
        m_done.insert(file);
    }

    void report(const std::string& start) {
        // The path may lead into the cycle from outside. With x, a, b on it and b including a, the
        // text starts at a and leaves x out. The search succeeds, because each file in m_onPath
        // has a step in m_path.
        auto from = std::find_if(m_path.begin(), m_path.end(),
                                 [&](const Step& step) { return step.file == start; });
        std::string text = "include cycle:";
        for (auto step = from; step != m_path.end(); ++step) {
            // Each step leads to the file of the step after it, and the last one back to the
            // start, which closes the ring.
            const std::string& next = step + 1 != m_path.end() ? (step + 1)->file : start;
            text += " " + step->file + ":" + std::to_string(step->line) + " includes " + next + ";";
        }
        // Drops the semicolon after the last step.
        text.pop_back();
        m_cycles.push_back(text);
    }

    const IncludeMap& m_files;
    std::set<std::string> m_done;
    std::set<std::string> m_onPath;
    std::vector<Step> m_path;
    std::vector<std::string> m_cycles;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Feeds sources given as text through the same reader as the files on disk, keyed by path.
IncludeMap parse(const std::map<std::string, std::string>& sources) {
    IncludeMap files;
    for (const auto& [path, text] : sources) {
        std::istringstream in(text);
        files[path] = includesOf(path, in);
    }
    return files;
}

// Each row is one include in one file, with a part of the expected message; rows with an empty
// message must pass.
TEST(Floors, IncludeRules) {
    struct Case {
        const char* file;
        const char* line;
        const char* fault;  // a part of the message, or empty when the include is allowed
    } cases[] = {
        {"formats/package.cpp", "#include \"transfer/transfer_state.h\"",
         "includes transfer/transfer_state.h of the floor above, transfer/"},
        {"platform/files.cpp", "#include \"serial/line_settings.h\"", "of the floor above"},
        {"transfer/workers.cpp", "#include \"app/resources.h\"", "of the floor above"},
        {"formats/package.cpp", "#include \"serial/line_settings.h\"", "of the sibling floor"},
        {"serial/line_settings.cpp", "#include \"formats/package.h\"", "of the sibling floor"},
        {"tools/cli/main.cpp", "#include \"app/dialog.h\"", "of the sibling floor app/"},
        {"app/dnc_dlg.cpp", "#include \"tools/cli/arguments.h\"", "of the sibling floor tools/"},
        {"serial/port_commands.cpp", "  #  include \"transfer/line_bytes.h\"  // spaced",
         "of the floor above"},
        {"transfer/send_worker.cpp", "#include <QString>", "the Qt header <QString>"},
        {"platform/linux/tty.cpp", "#include <QtCore/qglobal.h>", "Qt belongs to app/ alone"},
        {"serial/settings_file.cpp", "#include \"tests/support/wait_for.h\"",
         "no header of the floors"},
        {"formats/package.cpp", "#include \"../transfer/transfer_state.h\"", "of the floor above"},
        {"app/about_dlg.cpp", "#include <QIcon>", ""},
        {"app/about_dlg.cpp", "#include \"quilan_version.h\"", ""},
        {"transfer/workers.cpp", "#include \"formats/package.h\"", ""},
        {"transfer/workers.cpp", "#include \"serial/line_settings.h\"", ""},
        {"tools/controller/controller_line.cpp", "#include \"transfer/line_bytes.h\"", ""},
        {"platform/linux/tty.cpp", "#include \"platform/serial_port.h\"", ""},
        {"platform/linux/tty.cpp", "#include \"tty.h\"", ""},
        {"serial/line_settings.cpp", "#include <termios.h>", ""},
        {"serial/line_settings.cpp", "#include <queue>", ""},
        {"serial/line_settings.cpp", "// #include \"transfer/line_bytes.h\"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.line);
        auto faults = floorFaults(parse({{c.file, std::string("\n") + c.line + "\n"}}));
        if (*c.fault == '\0') {
            EXPECT_TRUE(faults.empty()) << joined(faults);
        } else {
            // An assertion that ends the test, since faults[0] is read next and must exist.
            ASSERT_EQ(faults.size(), 1u) << joined(faults);
            // The file and the line come first, then what is wrong.
            EXPECT_EQ(faults[0].rfind(std::string(c.file) + ":2: ", 0), 0u) << faults[0];
            EXPECT_NE(faults[0].find(c.fault), std::string::npos) << faults[0];
        }
    }
}

// The expected texts depend on the order of the map: the walk starts at the first path in sorted
// order, so each ring is told from its a.h. The last case has a header reached by two ways, which
// is no cycle.
TEST(Floors, IncludeCycles) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> sources;
        std::vector<std::string> cycles;
    } cases[] = {
        {"two headers include each other",
         {{"serial/a.h", "#pragma once\n#include \"serial/b.h\"\n"},
          {"serial/b.h", "#include \"serial/a.h\"\n"}},
         {"include cycle: serial/a.h:2 includes serial/b.h; serial/b.h:1 includes serial/a.h"}},
        {"a ring of three",
         {{"formats/a.h", "#include \"formats/b.h\"\n"},
          {"formats/b.h", "#include \"formats/c.h\"\n"},
          {"formats/c.h", "\n\n#include \"formats/a.h\"\n"}},
         {"include cycle: formats/a.h:1 includes formats/b.h; formats/b.h:1 includes formats/c.h; "
          "formats/c.h:3 includes formats/a.h"}},
        {"a header and its source",
         {{"formats/a.h", "#include <string>\n"},
          {"formats/a.cpp", "#include \"formats/a.h\"\n#include \"formats/b.h\"\n"},
          {"formats/b.h", "#include \"formats/a.h\"\n"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CycleFinder(parse(c.sources)).find(), c.cycles);
    }
}

TEST(Floors, TheSourceTreeKeepsItsFloors) {
    const fs::path root = QUILAN_SOURCE_DIR;
    IncludeMap files;
    for (const Floor& floor : kFloors) {
        // Counted for each floor, so that one empty folder is noticed even when the others hold
        // files.
        std::size_t before = files.size();
        for (const auto& entry : fs::recursive_directory_iterator(root / floor.folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
                continue;
            }
            // Relative to the root and with forward slashes, the same form as Include::target;
            // otherwise the cycle walk would not find the targets in the map.
            const std::string path = entry.path().lexically_relative(root).generic_string();
            std::ifstream in(entry.path());
            files[path] = includesOf(path, in);
        }
        // A folder read from the wrong place would pass unseen.
        EXPECT_GT(files.size(), before) << "no sources found in " << (root / floor.folder);
    }
    std::vector<std::string> faults = floorFaults(files);
    std::vector<std::string> cycles = CycleFinder(files).find();
    // Both kinds of fault go into one list, so a single run shows everything there is to mend.
    faults.insert(faults.end(), cycles.begin(), cycles.end());
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

}  // namespace
