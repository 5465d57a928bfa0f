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

class FileReplacement {
public:
    explicit FileReplacement(const std::string& target);
    // Removes the temporary file when the replacement was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the new content is to be written: the temporary file, or the target itself when it is
    // a device or a directory (whose open then fails).
    const std::string& writePath() const { return m_writePath; }

    // Puts the written file in the target's place, with the old file's permissions. Returns false,
    // removing the temporary file, when the target cannot be replaced.
    bool commit();

private:
    std::string m_target;
    std::string m_writePath;
    bool m_direct = false;
    bool m_settled = false;
};
