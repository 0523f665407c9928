#pragma once
// The desktop's user folders (pictures, videos, downloads) as the XDG user
// directories name them in "user-dirs.dirs" of the user's configuration
// folder. Used to fill empty folder settings at start-up.

#include <string>

namespace MocUserFolders {

enum class Folder { Pictures, Videos, Downloads };

// Looks the folder up with the process environment (HOME, XDG_CONFIG_HOME).
// On success *path ends with '/'; otherwise *error says why.
bool Find(Folder folder, std::string* path, std::string* error);

// The same with the environment given: home and configHome may be null or
// empty (configHome then defaults to home + "/.config").
bool Find(Folder folder, const char* home, const char* configHome, std::string* path, std::string* error);

} // namespace MocUserFolders
