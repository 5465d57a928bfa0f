#pragma once
// The parameter-and-PLC package: whichever of the eighteen section files exist in a folder, packed
// into one text stream that the send worker carries like any program, and split back into files
// after a reception. Layout: the header "00", then per section DLE, its tag, its content (the
// characters of a text file, or the nibble characters of a binary file) and SI SI (text) or
// SI SI SI (binary). There is no count, length or checksum; DLE and SI alone delimit the sections.
//
// Folders end in '/'; a full name is the folder followed by the file name, of any length. Both
// functions take their own copies of the path and the folder: the receive worker unpacks while the
// interface thread may already be preparing the next transfer.

#include <string>

#include "platform/failure_reason.h"

// The name of the package file in the folder concerned.
inline constexpr char kPackageFileName[] = "ParamterAndPLC";
// The two characters that open every package built here; the unpacker passes over them.
inline constexpr char kPackageHeader[] = "00";

// Writes the package of the section files found in `folder` to `packagePath`. A file that is
// missing, is a directory or cannot be opened leaves its section out without a word.
// Returns false when the package is not whole and must not go to the controller: the package file
// could not be created or written to its end (an old read-only package, a full disk), or a section
// file opened but could not be read to its end. `why`, when given, then holds the first reason.
bool BuildPackage(std::string folder, std::string packagePath, FailureReason* why = nullptr);

// Writes every section of the package at `packagePath` to its file in `folder`, replacing a file of
// that name; files the package does not hold are left alone.
//
// Only a whole section replaces its file: a text section ends at its SI (or a DLE), a binary
// section is nibble pairs up to its SI. A section cut by the end of the package, or a binary
// section met with any other character first (a line end, a byte of 0x80 and up, an unpaired
// nibble), leaves the file it names exactly as it was, and the sections around it are unpacked as
// usual.
//
// The package file is deleted only when `deleteWhenDone` is set and every section it held was
// whole and written (opened, written and closed without an error) and the package itself was read
// without an error; otherwise it stays in place, so nothing the controller sent is lost.
//
// Returns true when every section was whole and written and the package read, and, with
// `deleteWhenDone`, the package file deleted. Returns false, writing and deleting nothing, when
// the package cannot be opened.
bool UnpackPackage(std::string packagePath, std::string folder, bool deleteWhenDone = true);
