#pragma once
// Whole-file replacement that never leaves a truncated file behind: the data
// goes to a temporary file in the target's folder, is flushed to disk, and is
// then renamed over the target. Readers see either the old or the new file.

#include <string>

namespace MocAtomicFile {

// Writes data to path. An existing file keeps its permission bits; a new one
// is created for the owner only (0600). On failure returns false with the
// operation, the path and the system's error text in *error (when given); the
// old file is untouched and no temporary file is left behind.
bool Write(const std::string& path, const std::string& data, std::string* error = nullptr);

// Reads the whole file at path into *data. False with *error when it cannot
// be opened or read.
bool Read(const std::string& path, std::string* data, std::string* error = nullptr);

} // namespace MocAtomicFile
