// Module DOS: the command line, the environment, the date and time, and the
// drive, directory and keyboard services. Its start-up places the argument
// cursor on the first character of the command tail.
//
// Packed date: (year - 1980) * 512 + month * 32 + day.
// Packed time: hour * 2048 + minute * 32 (seconds always 0).

#ifndef TIFF2VOR_SYSTEM_DOS_H_
#define TIFF2VOR_SYSTEM_DOS_H_

#include <cstdint>
#include <span>

#include "system/Startup.h"

namespace DOS {

using PathPart = char[14];

// The next blank-separated argument (quotes may enclose blanks), copied as
// Assign copies: never past the array, always NUL-terminated. Empty when no
// argument is left.
void NextArg(std::span<char> argument);
// TRUE and the value in upper case (copied as Assign copies) when the
// environment holds a non-empty variable of that name, whatever its case.
bool GetEnv(std::span<const char> name, std::span<char> value);
uint16_t GetPackedDate();
uint16_t GetPackedTime();

char GetCurrentDrive();
void GetCurrentDir(std::span<char> path);  // "C:\" then the path and "\"
void GetDriveDir(char drive, std::span<char> path);
void StartDirScan(std::span<const char> directory, std::span<const char> pattern);
bool NextDirEntry(std::span<char> name, bool& isDirectory, bool& readOnly, uint16_t& date,
                  uint16_t& time, uint32_t& size);
void Delay(uint16_t hundredths);
void Beep();
void GetDiskFree(uint16_t drive, uint32_t& freeBytes, uint16_t& clusterSize);
bool DriveExists(uint16_t drive);
uint16_t ReadKey();
// Splits at each '\' or '/'; parts beyond the array, and characters beyond
// a part's 13, are dropped. count is the number of parts stored (0 for an
// empty array).
void SplitPath(std::span<const char> path, uint16_t& count, std::span<PathPart> parts);
void JoinPath(uint16_t count, std::span<const PathPart> parts, std::span<char> path);
bool DriveReady(char drive);

// The module's start-up, place 8 (after RawStrings): the argument cursor on
// the first character of the command tail.
void InitDOS();
inline const Startup::Step startupStep{8, InitDOS};

}  // namespace DOS

#endif  // TIFF2VOR_SYSTEM_DOS_H_
