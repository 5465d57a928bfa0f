/*
 * Picks the path the caller writes to, then renames that file over the target when the caller, its
 * stream closed, calls commit. Once m_settled is set, the destructor leaves the clean-up to
 * commit. Filesystem failures go into error codes instead of being thrown.
 */
#include "formats/file_replacement.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kAnyWrite =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

}  // namespace

FileReplacement::FileReplacement(const std::string& target, Unplaced unplaced)
    : m_target(target), m_unplaced(unplaced) {
    std::error_code ec;
    const fs::file_status status = fs::status(m_target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        m_direct = true;
        m_writePath = m_target;
        return;
    }
    // Renaming onto a link would replace the link itself, so the real file becomes the target and
    // the temporary file lands beside it.
    if (fs::exists(status) && fs::is_symlink(fs::symlink_status(m_target, ec))) {
        fs::path real = fs::canonical(m_target, ec);
        if (!ec) {
            m_target = real.string();
        }
    }
    // For "dir/plc.plc", Kept gives "dir/plc.plc.partial" and Removed gives
    // "dir/.plc.plc.partial".
    const fs::path path(m_target);
    m_writePath =
        m_unplaced == Unplaced::Kept
            ? m_target + ".partial"
            : (path.parent_path() / ("." + path.filename().string() + ".partial")).string();
}

FileReplacement::~FileReplacement() {
    if (!m_settled) {
        settleUnplaced();
    }
}

void FileReplacement::settleUnplaced() {
    if (!m_direct && m_unplaced == Unplaced::Removed) {
        std::error_code ignored;
        fs::remove(m_writePath, ignored);
    }
}

bool FileReplacement::commit() {
    if (m_direct || m_settled) {
        return m_direct;
    }
    m_settled = true;
    std::error_code ec;
    const fs::file_status old = fs::status(m_target, ec);
    bool replaced = true;
    if (fs::exists(old)) {
        // A rename needs write permission on the folder, not on the old file, so a read-only
        // target must be refused here.
        if ((old.permissions() & kAnyWrite) == fs::perms::none) {
            replaced = false;
        } else {
            fs::permissions(m_writePath, old.permissions() & fs::perms::mask, ec);
        }
    }
    if (replaced) {
        fs::rename(m_writePath, m_target, ec);
        replaced = !ec;
    }
    if (!replaced) {
        settleUnplaced();
    }
    return replaced;
}
