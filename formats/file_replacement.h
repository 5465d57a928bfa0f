#pragma once
// A file that is replaced only when its new content is whole. The new content is written to a
// temporary file beside the target and renamed over it at the end, so a section or an image cut
// short, or met with a character that does not belong, leaves the old file exactly as it was.
//
// A target that is a link to a file is replaced where the link points, and the link stays. A target
// that is a device (nothing there can be replaced whole) is written directly, as before. A target
// without any write permission stays as it is and the replacement fails, as an open for writing
// would.

#include <string>
#include "platform/non_copyable.h"

class FileReplacement : private NonCopyable {
public:
    // What becomes of the written file when it does not take the target's place.
    enum class Unplaced {
        Removed,  // a hidden temporary file, removed
        Kept,     // "<target>.partial", kept for the operator: it holds what arrived
    };

    explicit FileReplacement(const std::string& target, Unplaced unplaced = Unplaced::Removed);
    // Removes a temporary file that did not take the target's place, unless it is kept.
    ~FileReplacement();

    // Where the new content is to be written: the temporary file, or the target itself when it is
    // a device or a directory (whose open then fails).
    const std::string& writePath() const { return m_writePath; }

    // The file it replaces: the target, or the file a link of that name points to.
    const std::string& target() const { return m_target; }
    // Whether new content goes straight into the target (a device), with nothing to replace.
    bool direct() const { return m_direct; }

    // Puts the written file in the target's place, with the old file's permissions. Returns false,
    // removing the temporary file unless it is kept, when the target cannot be replaced.
    bool commit();

private:
    void settleUnplaced();

    std::string m_target;
    Unplaced m_unplaced;
    std::string m_writePath;
    bool m_direct = false;
    bool m_settled = false;
};
