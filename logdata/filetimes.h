// File and folder times as seconds since 1970, for the creation dates of devices and the age of log files.
#pragma once
#include <cstdint>
#include <string>

// The folder's creation time (the file system's birth time; its modification time where the file
// system keeps no birth time). 0 when the path cannot be read or the time lies before 1970.
int64_t DolvFolderCreationTime(const std::string& path);
// The last-write time; 0 when the path cannot be read or the time lies before 1970.
int64_t DolvFileModifiedTime(const std::string& path);
