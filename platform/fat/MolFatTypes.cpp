/*
 * Converts between calendar times and the packed 32-bit FAT time stamp, turns a stored FAT date
 * and time back into Unix seconds, and maps result codes to their printable names.
 */
#include "fat/MolFatTypes.h"

#include <ctime>

namespace MolFat {

uint32_t PackFatTime(int year, int month, int day, int hour, int minute, int second)
{
    // The 7-bit year field holds 1980 to 2107, so earlier years pack as the first moment it can
    // hold and later ones as the last; 58 is the highest even second.
    if (year < 1980) {
        return PackFatTime(1980, 1, 1, 0, 0, 0);
    }
    if (year > 2107) {
        return PackFatTime(2107, 12, 31, 23, 59, 58);
    }
    // The seconds field keeps only even seconds, so 59 packs as 29 and reads back as 58.
    return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month & 0x0F) << 21) |
           (static_cast<uint32_t>(day & 0x1F) << 16) | (static_cast<uint32_t>(hour & 0x1F) << 11) |
           (static_cast<uint32_t>(minute & 0x3F) << 5) | static_cast<uint32_t>((second / 2) & 0x1F);
}

uint32_t CurrentFatTime()
{
    time_t now = time(nullptr);
    struct tm utc {};
    // gmtime_r gives UTC, matching the UTC reading in FatStampToUnix.
    gmtime_r(&now, &utc);
    return PackFatTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

int64_t FatStampToUnix(uint16_t fdate, uint16_t ftime)
{
    struct tm t {};
    t.tm_year = 1980 + (fdate >> 9) - 1900;
    t.tm_mon = ((fdate >> 5) & 0x0F) - 1;
    t.tm_mday = fdate & 0x1F;
    t.tm_hour = ftime >> 11;
    t.tm_min = (ftime >> 5) & 0x3F;
    t.tm_sec = (ftime & 0x1F) * 2;
    return static_cast<int64_t>(timegm(&t));
}

const char* ResultName(FResult result)
{
    static const char* const names[] = {
        "FR_OK",
        "FR_DISK_ERR",
        "FR_INT_ERR",
        "FR_NOT_READY",
        "FR_NO_FILE",
        "FR_NO_PATH",
        "FR_INVALID_NAME",
        "FR_DENIED",
        "FR_EXIST",
        "FR_INVALID_OBJECT",
        "FR_WRITE_PROTECTED",
        "FR_INVALID_DRIVE",
        "FR_NOT_ENABLED",
        "FR_NO_FILESYSTEM",
        "FR_MKFS_ABORTED",
        "FR_TIMEOUT",
        "FR_LOCKED",
        "FR_NOT_ENOUGH_CORE",
        "FR_TOO_MANY_OPEN_FILES",
        "FR_INVALID_PARAMETER",
    };
    int i = static_cast<int>(result);
    // Any value outside the table, negative or too large, gets "FR_?" instead of an index past the
    // array.
    return (i >= 0 && i < static_cast<int>(sizeof(names) / sizeof(names[0]))) ? names[i] : "FR_?";
}

} // namespace MolFat
