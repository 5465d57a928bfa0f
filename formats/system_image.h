#pragma once
// The system-software image: the controller's binary system-software file carried as nibble
// characters, the two of every byte in file order, followed by SI SI SI when built here. A received
// image holds no SI (the receive worker drops it outside a package); it simply ends. There is no
// header, length or checksum.
//
// Folders end in '/'. Both functions take their own copies of the path and the folder: the receive
// worker decodes while the interface thread may already be preparing the next transfer.

#include <string>

#include "platform/failure_reason.h"

// The controller's system software, a raw byte file.
inline constexpr char kSystemSoftwareFileName[] = "KORAX";
// The image built for sending, beside the system software.
inline constexpr char kSystemImageFileName[] = "MYNEWKORAX";
// The image received into the target folder.
inline constexpr char kReceivedImageFileName[] = "MYNEWCNC";

enum class ImageBuildResult {
    ImageBuilt,
    SourceMissing,     // no "KORAX" in the folder
    SourceUnreadable,  // "KORAX" could not be opened, or not read to its end
    ImageNotWritten,   // the image could not be created or written to its end
};

// Writes the image of `folder` + "KORAX" to `imagePath`. The image file is created first, so when
// "KORAX" is missing or cannot be opened an empty image stays behind; when it cannot be read to its
// end, an image without its closing SI stays behind, and the result says not to send it. An image
// that cannot be created (an old read-only image among them) or written to its end (a full disk)
// gives ImageNotWritten: a cut-short or old image must not reach the controller. `why`, when given,
// holds the reason of a result other than ImageBuilt.
ImageBuildResult BuildSystemImage(std::string folder, std::string imagePath,
                                  FailureReason* why = nullptr);

// Writes `folder` + "KORAX" from the image at `imagePath`, replacing an existing file. The image
// is nibble pairs to its end; line ends and SI after the last pair are only its trailer. An image
// with any other character in it (a line end in the middle, a byte of 0x80 and up, an unpaired
// nibble) is damaged: "KORAX" stays exactly as it was and the result is false.
//
// The image file is deleted only when `deleteWhenDone` is set and "KORAX" was written whole and
// the image read without an error; otherwise it stays in place, so the system software is not
// lost. A caller that knows the image arrived incomplete passes false to keep it.
//
// Returns true when "KORAX" was written and the image read, and, with `deleteWhenDone`, the image
// file deleted. Returns false, writing and deleting nothing, when the image cannot be opened.
bool DecodeSystemImage(std::string imagePath, std::string folder, bool deleteWhenDone = true);
