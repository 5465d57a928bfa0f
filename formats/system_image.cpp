#include "formats/system_image.h"

#include "formats/build_failure.h"
#include "formats/file_replacement.h"
#include "formats/nibble_codec.h"
#include "formats/package_bytes.h"
#include "platform/binary_stream.h"
#include "platform/files.h"
#include "platform/text_stream.h"

namespace {

// After the last nibble pair an image may carry line ends (the line's own) and the SI that ends
// an image built here; anything else there means the image was damaged.
bool onlyTrailerRemains(TextInputStream& image) {
    char c = 0;
    while (image.get(c)) {
        if (c != '\n' && c != '\r' && c != static_cast<char>(SI)) {
            return false;
        }
    }
    return true;
}

}  // namespace

ImageBuildResult BuildSystemImage(std::string folder, std::string imagePath, FailureReason* why) {
    TextOutputStream image;
    bool created = image.open(imagePath);
    if (!created) {
        noteBuildFailure(why, image.lastError(), imagePath);
    }
    std::string source = folder + kSystemSoftwareFileName;
    if (!fileExists(source)) {
        image.close();
        if (why != nullptr) {
            *why = failureOf(ENOENT, source);
        }
        return ImageBuildResult::SourceMissing;
    }
    BinaryInputStream software;
    if (!software.open(source)) {
        if (why != nullptr) {
            *why = software.lastError();
        }
        image.close();
        return ImageBuildResult::SourceUnreadable;
    }
    if (!created) {
        // An old image that cannot be overwritten must not be sent in place of the new one.
        software.close();
        return ImageBuildResult::ImageNotWritten;
    }
    bool readToEnd = encodeNibbles(software, image);
    if (!readToEnd) {
        // A cut-short image would replace the controller's system software with part of it: the
        // send command stops on this result, so the incomplete image is never sent.
        noteBuildFailure(why, software.lastError(), source);
        software.close();
        image.close();
        return ImageBuildResult::SourceUnreadable;
    }
    software.close();
    if (image.writeFailed()) {
        noteBuildFailure(why, image.lastError(), imagePath);
    }
    putSectionEnd(image, 3);
    if (!image.close()) {
        noteBuildFailure(why, image.lastError(), imagePath);
        return ImageBuildResult::ImageNotWritten;
    }
    return ImageBuildResult::ImageBuilt;
}

bool DecodeSystemImage(std::string imagePath, std::string folder, bool deleteWhenDone) {
    TextInputStream image;
    if (!image.open(imagePath)) {
        return false;
    }
    FileReplacement replacement(folder + kSystemSoftwareFileName);
    BinaryOutputStream software;
    bool whole = false;
    bool written = false;
    if (software.open(replacement.writePath())) {
        NibbleRunEnd end = decodeNibbles(image, software);
        whole = end == NibbleRunEnd::EndOfText ||
                (end == NibbleRunEnd::OtherCharacter && onlyTrailerRemains(image));
        written = software.close();
    }
    bool imageRead = image.close();
    if (!whole || !written || !imageRead || !replacement.commit()) {
        return false;
    }
    return !deleteWhenDone || deleteFile(imagePath);
}
