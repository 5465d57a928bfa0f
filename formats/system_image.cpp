#include "formats/system_image.h"

#include "formats/nibble_codec.h"
#include "formats/package_bytes.h"
#include "platform/binary_stream.h"
#include "platform/files.h"
#include "platform/text_stream.h"

ImageBuildResult BuildSystemImage(std::string folder, std::string imagePath) {
    TextOutputStream image;
    image.open(imagePath);
    std::string source = folder + kSystemSoftwareFileName;
    if (!fileExists(source)) {
        image.close();
        return ImageBuildResult::SourceMissing;
    }
    BinaryInputStream software;
    if (!software.open(source)) {
        image.close();
        return ImageBuildResult::SourceUnreadable;
    }
    bool readToEnd = encodeNibbles(software, image);
    software.close();
    if (!readToEnd) {
        // A cut-short image would replace the controller's system software with part of it: the
        // send command stops on this result, so the incomplete image is never sent.
        image.close();
        return ImageBuildResult::SourceUnreadable;
    }
    putSectionEnd(image, 3);
    image.close();
    return ImageBuildResult::ImageBuilt;
}

bool DecodeSystemImage(std::string imagePath, std::string folder, bool deleteWhenDone) {
    TextInputStream image;
    if (!image.open(imagePath)) {
        return false;
    }
    BinaryOutputStream software;
    bool written = false;
    if (software.open(folder + kSystemSoftwareFileName)) {
        decodeNibbles(image, software);
        written = software.close();
    }
    bool imageRead = image.close();
    if (!written || !imageRead) {
        return false;
    }
    return !deleteWhenDone || deleteFile(imagePath);
}
