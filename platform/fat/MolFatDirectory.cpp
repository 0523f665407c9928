// Directories, names, paths and the volume label of MolFatVolume.

#include "fat/MolFatInternal.h"
#include "fat/MolFatText.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace MolFat;
using namespace MolFatDisk;

namespace MolFatDisk {

// For each of the 11 name bytes the sum is rotated right by one bit and the byte is added.
// Long-name entries store this value so that a reader can tie them to the short entry that follows
// them.
uint8_t SfnChecksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    }
    return sum;
}

bool IsValidComponent(const std::u16string& name)
{
    if (name.empty() || name.size() > MaxLfnUnits || name == u"." || name == u"..") {
        return false;
    }
    for (char16_t c : name) {
        if (IsInvalidNameChar(c)) {
            return false;
        }
    }
    // The last test is whether the whole name converts with Utf16ToUtf8, so a name is refused if
    // that conversion fails, even when every unit passed the character check.
    std::string utf8;
    return MolFatText::Utf16ToUtf8(name, utf8);
}

} // namespace MolFatDisk

namespace {

using Name11 = MolFatVolume::ShortName;

// Characters a long name may hold but a short name may not.
bool IsSfnReplacedChar(char16_t c)
{
    // Each of these becomes '_' in the short basis and marks it lossy, which forces a numeric
    // tail.
    return c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']';
}

// The short-name basis of a long name (before any numeric tail).
// lossy: information was dropped or replaced, so a tail is needed.
void MakeShortBasis(const std::u16string& name, Name11& sfn, bool& lossy)
{
    sfn.fill(' ');
    lossy = false;
    size_t si = 0;
    // Leading spaces and dots are skipped and mark the basis lossy, so ".profile" starts from
    // "profile".
    while (si < name.size() && (name[si] == ' ' || name[si] == '.')) {
        ++si;
        lossy = true;
    }
    size_t dot = name.find_last_of(u'.');
    // Only the last dot starts an extension, and a dot among the skipped leading ones does not
    // count; ".profile" therefore has body "PROFILE" and no extension.
    if (dot == std::u16string::npos || dot < si) {
        dot = name.size();
    }
    auto put = [&](size_t from, size_t to, unsigned at, unsigned max) {
        unsigned n = 0;
        for (size_t i = from; i < to; ++i) {
            char16_t c = name[i];
            // Inner spaces and dots are dropped: "my.file.txt" gives body "MYFILE" and extension
            // "TXT", and is marked lossy.
            if (c == ' ' || c == '.') {
                lossy = true;
                continue;
            }
            // Characters beyond 8 in the body or 3 in the extension are cut, and the basis is
            // marked lossy: "readme.markdown" keeps the extension "MAR".
            if (n >= max) {
                lossy = true;
                break;
            }
            uint8_t oem;
            if (IsSfnReplacedChar(c)) {
                oem = '_';
                lossy = true;
            } else {
                // Each character is upper-cased and mapped to code page 437; one that has no
                // mapping (the result is 0) becomes '_'.
                oem = MolFatText::UnicodeToCp437(MolFatText::UpCase(c));
                if (oem == 0) {
                    oem = '_';
                    lossy = true;
                }
            }
            sfn[at + n++] = oem;
        }
    };
    put(si, dot, 0, 8);
    if (dot < name.size()) {
        put(dot + 1, name.size(), 8, 3);
    }
    // The first byte is never left blank; an empty body becomes '_'.
    if (sfn[0] == ' ') {
        sfn[0] = '_';
        lossy = true;
    }
    // A leading byte equal to DDEM would read as a deleted entry, so it is stored as RDDEM;
    // DecodeShortNameTo and GetLabel map it back.
    if (sfn[0] == DDEM) {
        sfn[0] = RDDEM;
    }
}

// "BASE~N" with the base cut to leave room for the tail.
Name11 WithTail(const Name11& basis, uint32_t n)
{
    char tail[12];
    // The tail is "~" followed by the decimal number: "~1" takes 2 bytes and "~12" takes 3.
    int len = snprintf(tail, sizeof(tail), "~%u", n);
    Name11 out = basis;
    unsigned baseLen = 0;
    while (baseLen < 8 && basis[baseLen] != ' ') {
        ++baseLen;
    }
    // The base keeps at most 8 minus the tail length, or less if it was shorter: basis "LONGFILE"
    // with n=1 becomes "LONGFI~1", while "AB" becomes "AB~1". The extension is left unchanged.
    unsigned keep = std::min<unsigned>(baseLen, 8 - static_cast<unsigned>(len));
    for (unsigned i = keep; i < 8; ++i) {
        out[i] = ' ';
    }
    for (int i = 0; i < len; ++i) {
        out[keep + static_cast<unsigned>(i)] = static_cast<uint8_t>(tail[i]);
    }
    return out;
}

// The tail number n when the stored short name e is WithTail(basis, n), else 0.
uint32_t TailOf(const uint8_t* e, const Name11& basis)
{
    // The extension must match the basis exactly before the body is examined.
    if (std::memcmp(e + 8, basis.data() + 8, 3) != 0) {
        return 0;
    }
    // The tail's "~" is the last one: the basis itself may hold others.
    unsigned tilde = 8;
    for (unsigned i = 0; i < 8; ++i) {
        if (e[i] == '~') {
            tilde = i;
        }
    }
    // A digit from 1 to 9 must come straight after the tilde, so "~0", "~01" and a tilde in the
    // last body position are not tails.
    if (tilde >= 7 || e[tilde + 1] < '1' || e[tilde + 1] > '9') {
        return 0;
    }
    uint32_t n = 0;
    unsigned i = tilde + 1;
    for (; i < 8 && e[i] >= '0' && e[i] <= '9'; ++i) {
        n = n * 10 + (e[i] - '0');
    }
    // Only padding spaces may follow the digits.
    for (unsigned k = i; k < 8; ++k) {
        if (e[k] != ' ') {
            return 0;
        }
    }
    // Comparing with a rebuilt WithTail rejects names whose kept base differs: "OTHERF~1" is not a
    // tail of basis "LONGFILE", because it rebuilds to "LONGFI~1".
    Name11 expect = WithTail(basis, n);
    return std::memcmp(e, expect.data(), 11) == 0 ? n : 0;
}

// Display form of a stored short name, with the lower-case flags applied;
// at most 12 units. Returns the length.
size_t DecodeShortNameTo(const uint8_t* e, bool applyCase, char16_t* out)
{
    // The lower-case flags in DIR_NTres are used only when asked for; FillInfo's altname and
    // DirRegister's probe decode the stored upper case.
    uint8_t nt = applyCase ? e[DIR_NTres] : 0;
    size_t n = 0;
    auto add = [&](unsigned from, unsigned to, bool lower) {
        unsigned end = to;
        // The trailing padding spaces of each part are trimmed.
        while (end > from && e[end - 1] == ' ') {
            --end;
        }
        for (unsigned i = from; i < end; ++i) {
            uint8_t c = e[i];
            if (i == 0 && c == RDDEM) {
                c = DDEM;
            }
            if (lower && c >= 'A' && c <= 'Z') {
                c = static_cast<uint8_t>(c + 0x20);
            }
            out[n++] = MolFatText::Cp437ToUnicode(c);
        }
        return end > from;
    };
    // The body follows NS_BODY_LOWER and the extension follows NS_EXT_LOWER: "README  TXT" with
    // only the extension flag set decodes as "README.txt".
    add(0, 8, nt & NS_BODY_LOWER);
    size_t dot = n;
    // The dot is written first and taken back if the extension is blank, so "README" with a blank
    // extension has no dot, and the result never exceeds 8 + 1 + 3 = 12 units.
    out[n++] = '.';
    if (!add(8, 11, nt & NS_EXT_LOWER)) {
        n = dot;
    }
    return n;
}

std::u16string DecodeShortName(const uint8_t* e, bool applyCase)
{
    char16_t buf[12];
    return std::u16string(buf, DecodeShortNameTo(e, applyCase, buf));
}

// The name an entry is reported under: its long name when that is one valid
// path component, else its short name when that is; otherwise empty.
std::u16string DisplayName(const MolFatVolume::Entry& entry)
{
    // An entry with neither a valid long name nor a valid short name yields an empty name, and
    // ReadDir then skips it.
    if (entry.lfnLen != 0) {
        std::u16string lfn(entry.Lfn());
        if (IsValidComponent(lfn)) {
            return lfn;
        }
    }
    std::u16string sfn = DecodeShortName(entry.raw.data(), true);
    return IsValidComponent(sfn) ? sfn : std::u16string();
}

std::string ToUtf8(const std::u16string& s)
{
    std::string out;
    MolFatText::Utf16ToUtf8(s, out);
    return out;
}

// This catches both "." and "..". MakeShortBasis never stores a leading dot, so no short name that
// this code builds matches.
bool IsDotEntry(const uint8_t* e)
{
    return e[0] == '.';
}

} // namespace

FResult MolFatVolume::RootCluster(uint32_t& sclust, bool& isRoot) const
{
    // On FAT32 the root is an ordinary chain starting at mRootCluster. On other types it is the
    // fixed area at mDirBase (see DirRewind), given as cluster 0 with isRoot set.
    sclust = mFatType == FatType::Fat32 ? mRootCluster : 0;
    isRoot = true;
    return FR_OK;
}

uint32_t MolFatVolume::EntryCluster(const uint8_t* e) const
{
    // The high word counts only on FAT32, and there the top four bits are masked off, because
    // FAT32 cluster numbers are 28 bits wide.
    uint32_t c = Ld16(e + DIR_FstClusLO);
    if (mFatType == FatType::Fat32) {
        c |= static_cast<uint32_t>(Ld16(e + DIR_FstClusHI)) << 16;
        c &= 0x0FFFFFFF;
    }
    return c;
}

void MolFatVolume::SetEntryCluster(uint8_t* e, uint32_t cluster) const
{
    St16(e + DIR_FstClusLO, static_cast<uint16_t>(cluster));
    // On non-FAT32 volumes the high word is always written as 0.
    St16(e + DIR_FstClusHI, mFatType == FatType::Fat32 ? static_cast<uint16_t>(cluster >> 16) : 0);
}

FResult MolFatVolume::DirRewind(Dir& dir, uint32_t sclust, bool isRoot)
{
    dir.vol = this;
    dir.mountId = mMountId;
    dir.index = 0;
    dir.end = false;
    // The fixed root of FAT12/16 is walked sector by sector from mDirBase, with clust 0; DirNext
    // reads clust 0 as this fixed-area case.
    if (isRoot && mFatType != FatType::Fat32) {
        dir.sclust = 0;
        dir.clust = 0;
        dir.sect = mDirBase;
        return FR_OK;
    }
    // Any other folder must start at a cluster that passes ValidCluster; otherwise the result is
    // FR_INT_ERR.
    if (!ValidCluster(sclust)) {
        return FR_INT_ERR;
    }
    dir.sclust = sclust;
    dir.clust = sclust;
    dir.sect = static_cast<uint32_t>(ClusterToSector(sclust));
    return FR_OK;
}

FResult MolFatVolume::DirNext(Dir& dir, bool stretch)
{
    uint32_t idx = dir.index + 1;
    // Both this limit and the fixed root's limit give FR_NO_FILE when reading and FR_DENIED when
    // stretching, because the folder may not grow past them.
    if (idx >= MaxDirEntries) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // The position moves to another sector only at a sector boundary; inside a sector only the
    // index changes.
    if (idx % EntriesPerSector == 0) {
        if (dir.clust == 0) {
            // The fixed root holds mRootEntries entries and never grows.
            if (idx >= mRootEntries) {
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            ++dir.sect;
        } else if ((idx / EntriesPerSector) % mCsize == 0) {
            uint32_t next = 0;
            FResult res = NextCluster(dir.clust, next);
            if (res != FR_OK) {
                return res;
            }
            // A next of 0 is taken as the end of the chain: reading stops here, while stretching
            // appends a new cluster.
            if (next == 0) {
                if (!stretch) {
                    return FR_NO_FILE;
                }
                // Zeroed before it is linked: a folder never ends in a
                // cluster of old bytes, even when the zeroing fails.
                res = FindFreeCluster(next);
                if (res != FR_OK) {
                    return res;
                }
                // A FindFreeCluster result of 0 is taken as no free space and reported as
                // FR_DENIED.
                if (next == 0) {
                    return FR_DENIED;
                }
                res = ZeroCluster(next);
                if (res == FR_OK) {
                    res = LinkNewCluster(dir.clust, next);
                }
                if (res != FR_OK) {
                    return res;
                }
            }
            dir.clust = next;
            dir.sect = static_cast<uint32_t>(ClusterToSector(next));
        } else {
            ++dir.sect;
        }
    }
    dir.index = idx;
    return FR_OK;
}

uint8_t* MolFatVolume::DirEntry(const Dir& dir)
{
    // The pointer is into the sector window, so it is valid only after MoveWindow(dir.sect) and
    // only until the window moves again.
    return mWin.data() + (dir.index % EntriesPerSector) * SZDIRE;
}

FResult MolFatVolume::DirReadEntry(Dir& dir, Entry& entry, bool wantLabel)
{
    char16_t* lfn = entry.lfnBuf.data();
    uint32_t lfnLen = 0;
    // ord is the order number the next long-name part must carry, or 0xFF when no chain is being
    // collected; sum is the checksum that all parts of the chain share.
    uint8_t ord = 0xFF;
    uint8_t sum = 0;
    // first marks where the reported entry starts: its first long part when a chain is collected,
    // or otherwise the short entry itself.
    Dir first = dir;
    for (;;) {
        FResult res = MoveWindow(dir.sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t* e = DirEntry(dir);
        uint8_t c = e[0];
        // A first byte of 0 is the end mark, and nothing after it is read.
        if (c == 0) {
            return FR_NO_FILE;
        }
        uint8_t attr = e[DIR_Attr] & AM_MASK;
        // A deleted entry breaks any long-name chain in progress.
        if (c == DDEM) {
            ord = 0xFF;
        } else if (attr == AM_LFN) {
            // Long-name parts are ignored while looking for the label.
            if (wantLabel) {
                ord = 0xFF;
            } else {
                // A part flagged LLEF starts a chain, because parts are stored last first; its
                // order (1 to 20) is the number of parts. lfnLen stays at the 0xFFFFFFFF sentinel
                // until a terminator or a full last part sets it.
                if (c & LLEF) {
                    uint8_t n = c & 0x3F;
                    ord = (n >= 1 && n <= 20) ? n : 0xFF;
                    sum = e[LDIR_Chksum];
                    first = dir;
                    lfnLen = 0xFFFFFFFF;
                }
                // A part counts only if it has the expected order, the chain's checksum, type 0
                // and a zero cluster field; any mismatch drops the whole chain.
                bool ok = ord != 0xFF && (c & 0x3F) == ord && e[LDIR_Chksum] == sum && e[LDIR_Type] == 0 &&
                          Ld16(e + LDIR_FstClusLO) == 0;
                if (ok) {
                    // Part ord holds units (ord-1)*13 to ord*13-1, so part 2 fills units 13 to 25.
                    uint32_t base = (ord - 1u) * 13u;
                    bool ended = false;
                    for (unsigned k = 0; k < 13 && ok; ++k) {
                        char16_t w = Ld16(e + LfnOffsets[k]);
                        if (ended) {
                            continue; // padding after the terminator is not checked
                        }
                        if (w == 0) {
                            ended = true;
                            // A 0 terminator is allowed only in the LLEF part, and its position
                            // fixes the length: a terminator at k=4 of part 2 gives lfnLen 13+4 =
                            // 17.
                            if (!(c & LLEF)) {
                                ok = false; // only the last part may end early
                            } else {
                                lfnLen = base + k;
                            }
                            continue;
                        }
                        lfn[base + k] = w;
                    }
                    if (ok && (c & LLEF) && !ended) {
                        lfnLen = base + 13;
                    }
                    if (ok && lfnLen > MaxLfnUnits) {
                        ok = false;
                    }
                }
                // After a good part the expected order drops by one. Reaching 0 means every part
                // has been seen, and the next short entry may own them.
                ord = ok ? static_cast<uint8_t>(ord - 1) : 0xFF;
            }
        } else {
            bool isLabel = (e[DIR_Attr] & AM_VOL) != 0;
            if (isLabel == wantLabel) {
                std::memcpy(entry.raw.data(), e, SZDIRE);
                entry.sector = dir.sect;
                entry.offset = (dir.index % EntriesPerSector) * SZDIRE;
                // The long name counts only if all parts arrived (ord 0), their checksum matches
                // this short name, and the length is set and within MaxLfnUnits; otherwise first
                // points at the short entry alone.
                bool hasLfn = !isLabel && ord == 0 && sum == SfnChecksum(e) && lfnLen != 0 && lfnLen <= MaxLfnUnits;
                entry.lfnLen = hasLfn ? static_cast<uint16_t>(lfnLen) : 0;
                entry.first = hasLfn ? first : dir;
                return FR_OK;
            }
            // An entry of the other kind (a label when a file is wanted, or a file when the label
            // is wanted) is skipped and ends any chain.
            ord = 0xFF;
        }
        res = DirNext(dir, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

FResult MolFatVolume::DirFind(uint32_t sclust, bool isRoot, const std::u16string& name, Entry& entry)
{
    Dir dir;
    FResult res = DirRewind(dir, sclust, isRoot);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        res = DirReadEntry(dir, entry, false);
        if (res != FR_OK) {
            return res;
        }
        // name is a valid component, so whatever equals it (ignoring case) is one too.
        if (!IsDotEntry(entry.raw.data())) {
            // An entry matches by its long name or by its decoded short name, without regard to
            // case either way, so "readme.txt" also finds a file whose short name is "README.TXT".
            if (entry.lfnLen == name.size() && MolFatText::EqualNoCase(entry.Lfn(), name)) {
                return FR_OK;
            }
            char16_t sfn[12];
            size_t n = DecodeShortNameTo(entry.raw.data(), true, sfn);
            if (n == name.size() && MolFatText::EqualNoCase(std::u16string_view(sfn, n), name)) {
                return FR_OK;
            }
        }
        res = DirNext(dir, false);
        if (res != FR_OK) {
            return res;
        }
    }
}

FResult MolFatVolume::DirScanEnd(uint32_t sclust, bool isRoot, uint32_t& endIndex)
{
    // endIndex is the index of the end mark, or one past the last entry when a full chain has no
    // mark. DirFindFree treats every entry from endIndex on as free.
    endIndex = MaxDirEntries;
    Dir dir;
    FResult res = DirRewind(dir, sclust, isRoot);
    if (res != FR_OK) {
        return res;
    }
    for (;;) {
        res = MoveWindow(dir.sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t* e = DirEntry(dir);
        if (e[0] == 0) {
            endIndex = dir.index;
            return FR_OK;
        }
        res = DirNext(dir, false);
        if (res == FR_NO_FILE) {
            endIndex = dir.index + 1; // the chain ends without an end mark
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
    }
}

FResult MolFatVolume::DirFindFree(Dir& dir, uint32_t need, uint32_t endIndex, Dir& runStart, bool& pastEnd)
{
    uint32_t run = 0;
    for (;;) {
        // Entries at or past endIndex are free without being read; before it, only deleted (DDEM)
        // entries are free.
        bool free = dir.index >= endIndex;
        if (!free) {
            FResult res = MoveWindow(dir.sect);
            if (res != FR_OK) {
                return res;
            }
            free = DirEntry(dir)[0] == DDEM;
        }
        if (free) {
            if (run == 0) {
                runStart = dir;
            }
            // The search succeeds at the need-th consecutive free entry. runStart is where that
            // run began, and pastEnd tells the caller the run crossed the end mark, so a new mark
            // must follow it.
            if (++run == need) {
                pastEnd = dir.index >= endIndex;
                return FR_OK;
            }
        } else {
            run = 0;
        }
        // Beyond the end mark the folder may grow by a cluster.
        FResult res = DirNext(dir, dir.index + 1 >= endIndex);
        // FR_NO_FILE here means there are no more entries and growth was not allowed, and it is
        // reported as FR_INT_ERR.
        if (res == FR_NO_FILE) {
            return FR_INT_ERR;
        }
        if (res != FR_OK) {
            return res;
        }
    }
}

FResult MolFatVolume::DirMarkEnd(const Dir& last)
{
    Dir after = last;
    FResult res = DirNext(after, false);
    // When nothing follows last (a full chain or a full fixed root) no mark is written; DirScanEnd
    // treats the end of the chain as the end too.
    if (res == FR_NO_FILE) {
        return FR_OK;
    }
    if (res != FR_OK) {
        return res;
    }
    res = MoveWindow(after.sect);
    if (res != FR_OK) {
        return res;
    }
    uint8_t* e = DirEntry(after);
    // The byte is written only if it is not already 0, so an entry that is already an end mark,
    // such as one in a freshly zeroed cluster, leaves the window clean.
    if (e[0] != 0) {
        e[0] = 0;
        mWinDirty = true;
    }
    return FR_OK;
}

FResult MolFatVolume::DirRegister(uint32_t sclust, bool isRoot, const std::u16string& name, uint8_t attr,
                                  uint32_t cluster, Entry& entry)
{
    Name11 basis;
    bool lossy = false;
    MakeShortBasis(name, basis, lossy);
    // One short entry plus one long part per 13 units, rounded up: a 20-unit name needs (20+12)/13
    // + 1 = 3 entries.
    const uint32_t bigNeed = static_cast<uint32_t>((name.size() + 12) / 13) + 1; // long entries and the short one

    // One pass: whether the basis and which of its numeric tails are in use,
    // the end mark, and the first runs of free (deleted) entries long enough
    // for one entry and for all of them.
    bool basisUsed = false;
    std::vector<bool> tailUsed;
    uint32_t endIndex = MaxDirEntries;
    Dir dir;
    FResult res = DirRewind(dir, sclust, isRoot);
    if (res != FR_OK) {
        return res;
    }
    Dir runOne, runBig, runCur;
    bool haveOne = false, haveBig = false;
    uint32_t curLen = 0;
    for (;;) {
        res = MoveWindow(dir.sect);
        if (res != FR_OK) {
            return res;
        }
        const uint8_t* e = DirEntry(dir);
        if (e[0] == 0) {
            endIndex = dir.index;
            break;
        }
        if (e[0] == DDEM) {
            // curLen counts the current run of deleted entries, and runCur is where that run
            // starts.
            if (curLen++ == 0) {
                runCur = dir;
            }
            if (!haveOne) {
                haveOne = true;
                runOne = runCur;
            }
            // runBig is the first run to reach bigNeed, and it is kept even if a later run is
            // longer.
            if (!haveBig && curLen == bigNeed) {
                haveBig = true;
                runBig = runCur;
            }
        } else {
            curLen = 0;
            // Only short entries that are not labels count in the name clash test.
            if ((e[DIR_Attr] & AM_MASK) != AM_LFN && !(e[DIR_Attr] & AM_VOL)) {
                if (std::memcmp(e, basis.data(), 11) == 0) {
                    basisUsed = true;
                } else if (uint32_t t = TailOf(e, basis); t != 0 && t < MaxDirEntries) {
                    if (tailUsed.size() <= t) {
                        tailUsed.resize(t + 1, false);
                    }
                    tailUsed[t] = true;
                }
            }
        }
        res = DirNext(dir, false);
        if (res == FR_NO_FILE) {
            endIndex = dir.index + 1; // the chain ends without an end mark
            break;
        }
        if (res != FR_OK) {
            return res;
        }
    }

    // The short name: the basis itself when it loses nothing and is free,
    // otherwise the first free numeric tail.
    // A folder holds fewer than 65,536 entries, so a free tail always exists.
    Name11 sfn = basis;
    // With tails 1 and 2 in use and 3 free, n becomes 3, so basis "LONGFILE" becomes "LONGFI~3".
    if (lossy || basisUsed) {
        uint32_t n = 1;
        while (n < tailUsed.size() && tailUsed[n]) {
            ++n;
        }
        sfn = WithTail(basis, n);
    }
    uint8_t probe[SZDIRE] = {};
    std::memcpy(probe, sfn.data(), 11);
    // Long parts are written only when the short name, decoded without case flags, is not exactly
    // the name: "README.TXT" gets none, while "readme.txt" or "Long file.txt" gets bigNeed-1.
    bool needLfn = DecodeShortName(probe, false) != name;
    uint32_t nLfn = needLfn ? bigNeed - 1 : 0;

    // Room for the long entries and the short one: a run found on the way,
    // or the entries from the last run or the end mark on (growing the folder).
    Dir runStart;
    bool pastEnd = false;
    // A run found during the scan is reused when it is long enough: runOne serves a short entry
    // alone, and runBig serves one with long parts.
    if (nLfn == 0 && haveOne) {
        runStart = runOne;
    } else if (nLfn != 0 && haveBig) {
        runStart = runBig;
    } else {
        // Otherwise the search starts at the trailing run of deleted entries, if the scan ended
        // inside one, or else where the scan stopped, and DirFindFree may grow the folder.
        Dir from = curLen > 0 ? runCur : dir;
        res = DirFindFree(from, nLfn + 1, endIndex, runStart, pastEnd);
        if (res != FR_OK) {
            return res;
        }
    }

    uint32_t stamp = mDisk->GetFatTime();
    uint8_t sum = SfnChecksum(sfn.data());
    dir = runStart;
    // Long parts are written highest order first, and the first one written carries LLEF; each
    // carries the checksum of the short name chosen above.
    for (uint32_t ord = nLfn; ord >= 1; --ord) {
        res = MoveWindow(dir.sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t* e = DirEntry(dir);
        std::memset(e, 0, SZDIRE);
        e[LDIR_Ord] = static_cast<uint8_t>(ord | (ord == nLfn ? LLEF : 0));
        e[LDIR_Attr] = AM_LFN;
        e[LDIR_Chksum] = sum;
        size_t base = (ord - 1) * 13;
        for (unsigned k = 0; k < 13; ++k) {
            size_t i = base + k;
            // The units after the name are one 0x0000 terminator followed by 0xFFFF padding; a
            // name that fills its last part exactly gets no terminator.
            uint16_t w = i < name.size() ? name[i] : (i == name.size() ? 0x0000 : 0xFFFF);
            St16(e + LfnOffsets[k], w);
        }
        mWinDirty = true;
        res = DirNext(dir, false);
        if (res != FR_OK) {
            // Running out of entries inside a run that was found free is reported as FR_INT_ERR.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    uint8_t* e = nullptr;
    res = StartEntry(dir, sfn.data(), attr, stamp, e);
    if (res != FR_OK) {
        return res;
    }
    // The creation time and date get the same stamp, and the access date gets the date half (the
    // upper 16 bits).
    St32(e + DIR_CrtTime, stamp);
    St16(e + DIR_LstAccDate, static_cast<uint16_t>(stamp >> 16));
    SetEntryCluster(e, cluster);
    std::memcpy(entry.raw.data(), e, SZDIRE);
    entry.sector = dir.sect;
    entry.offset = (dir.index % EntriesPerSector) * SZDIRE;
    entry.first = runStart;
    entry.lfnLen = needLfn ? static_cast<uint16_t>(name.size()) : 0;
    std::copy(name.begin(), name.end(), entry.lfnBuf.begin());

    // A run that went past the old end mark needs a new mark after the short entry.
    return pastEnd ? DirMarkEnd(dir) : FR_OK;
}

FResult MolFatVolume::StartEntry(const Dir& at, const uint8_t* name11, uint8_t attr, uint32_t stamp, uint8_t*& e)
{
    FResult res = MoveWindow(at.sect);
    if (res != FR_OK) {
        return res;
    }
    e = DirEntry(at);
    // The entry is cleared first, so every field not set here or by the caller is 0.
    std::memset(e, 0, SZDIRE);
    std::memcpy(e, name11, 11);
    e[DIR_Attr] = attr;
    St32(e + DIR_ModTime, stamp);
    mWinDirty = true;
    return FR_OK;
}

FResult MolFatVolume::DirRemove(const Entry& entry)
{
    Dir dir = entry.first;
    // Every entry from the first long part to the short entry is marked deleted. The loop bound
    // stops the walk if the short entry is never met, and that case returns FR_INT_ERR.
    for (unsigned n = 0; n <= 21; ++n) {
        FResult res = MoveWindow(dir.sect);
        if (res != FR_OK) {
            return res;
        }
        uint8_t* e = DirEntry(dir);
        e[0] = DDEM;
        mWinDirty = true;
        if (dir.sect == entry.sector && (dir.index % EntriesPerSector) * SZDIRE == entry.offset) {
            return FR_OK;
        }
        res = DirNext(dir, false);
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    return FR_INT_ERR;
}

FResult MolFatVolume::FollowPath(std::string_view path, Lookup& lookup)
{
    lookup = Lookup{};
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Both "/" and "\" separate parts and empty parts are skipped, so "//a\b/" yields "a" and "b".
    while (i < path.size()) {
        size_t j = path.find_first_of("/\\", i);
        if (j == std::string_view::npos) {
            j = path.size();
        }
        if (j > i) {
            parts.push_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    // A path with no parts, such as "" or "/", is the root, and found stays false.
    if (parts.empty()) {
        lookup.isRoot = true;
        return FR_OK;
    }
    uint32_t cur = 0;
    bool curIsRoot = true;
    RootCluster(cur, curIsRoot);
    for (size_t k = 0; k < parts.size(); ++k) {
        std::u16string name;
        if (!MolFatText::Utf8ToUtf16(parts[k], name)) {
            return FR_INVALID_NAME;
        }
        // Trailing spaces and dots are dropped from each part before it is checked, so "name."
        // finds "name".
        while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
            name.pop_back();
        }
        if (!IsValidComponent(name)) {
            return FR_INVALID_NAME;
        }
        bool last = k + 1 == parts.size();
        Entry entry;
        FResult res = DirFind(cur, curIsRoot, name, entry);
        // A missing last part still fills in the parent folder and the cleaned name, which Mkdir
        // uses to create it.
        if (res == FR_NO_FILE) {
            if (!last) {
                return FR_NO_PATH;
            }
            lookup.dirClust = cur;
            lookup.dirIsRoot = curIsRoot;
            lookup.lastName = std::move(name);
            return FR_NO_FILE;
        }
        if (res != FR_OK) {
            return res;
        }
        if (last) {
            lookup.found = true;
            lookup.entry = std::move(entry);
            lookup.dirClust = cur;
            lookup.dirIsRoot = curIsRoot;
            lookup.lastName = std::move(name);
            return FR_OK;
        }
        // Every part before the last must be a folder.
        if (!(entry.raw[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        cur = EntryCluster(entry.raw.data());
        curIsRoot = false;
        // A subfolder whose first cluster fails ValidCluster is reported as FR_INT_ERR.
        if (!ValidCluster(cur)) {
            return FR_INT_ERR;
        }
    }
    return FR_INT_ERR;
}

FResult MolFatVolume::LookupPath(std::string_view path, bool forWrite, bool allowRoot, Lookup& lookup)
{
    lookup = Lookup{};
    FResult res = EnsureMounted(forWrite);
    if (res != FR_OK) {
        return res;
    }
    res = FollowPath(path, lookup);
    // The root is refused unless allowRoot is set, because it has no entry of its own to stat or
    // remove.
    return (lookup.isRoot && !allowRoot) ? FR_INVALID_NAME : res;
}

void MolFatVolume::FillInfo(const Entry& entry, FileInfo& info) const
{
    const uint8_t* e = entry.raw.data();
    info.fsize = Ld32(e + DIR_FileSize);
    // DIR_ModTime holds the time word, and the date word follows it.
    info.ftime = Ld16(e + DIR_ModTime);
    info.fdate = Ld16(e + DIR_ModTime + 2);
    info.fattrib = e[DIR_Attr] & AM_MASK;
    std::u16string alt = DecodeShortName(e, false);
    // altname is the stored short name without case flags, or empty when it is not a valid
    // component.
    info.altname = IsValidComponent(alt) ? ToUtf8(alt) : std::string();
    info.fname = ToUtf8(DisplayName(entry));
}

FResult MolFatVolume::Stat(std::string_view path, FileInfo& info)
{
    info = FileInfo{};
    Lookup lk;
    FResult res = LookupPath(path, false, false, lk);
    if (res != FR_OK) {
        return res;
    }
    FillInfo(lk.entry, info);
    return FR_OK;
}

FResult MolFatVolume::OpenDir(Dir& dir, std::string_view path)
{
    dir = Dir{};
    Lookup lk;
    FResult res = LookupPath(path, false, true, lk);
    // A missing folder is reported as FR_NO_PATH, the same as a file standing in its place.
    if (res == FR_NO_FILE) {
        return FR_NO_PATH;
    }
    if (res != FR_OK) {
        return res;
    }
    uint32_t sclust = 0;
    bool isRoot = true;
    if (lk.isRoot) {
        RootCluster(sclust, isRoot);
    } else {
        if (!(lk.entry.raw[DIR_Attr] & AM_DIR)) {
            return FR_NO_PATH;
        }
        sclust = EntryCluster(lk.entry.raw.data());
        isRoot = false;
    }
    res = DirRewind(dir, sclust, isRoot);
    if (res != FR_OK) {
        // After a failed rewind vol is cleared, so ReadDir and CloseDir refuse this Dir.
        dir.vol = nullptr;
    }
    return res;
}

FResult MolFatVolume::ReadDir(Dir& dir, FileInfo& info)
{
    info = FileInfo{};
    if (dir.vol != this) {
        return FR_INVALID_OBJECT;
    }
    FResult res = EnsureMounted(false);
    if (res != FR_OK) {
        return res;
    }
    // A Dir opened before a remount carries an old mountId and is refused.
    if (dir.mountId != mMountId) {
        return FR_INVALID_OBJECT;
    }
    while (!dir.end) {
        Entry entry;
        res = DirReadEntry(dir, entry, false);
        if (res == FR_NO_FILE) {
            dir.end = true;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        // Dot entries and entries without a displayable name are passed over, and the loop goes on
        // until one entry is reported or the folder ends.
        bool report = !IsDotEntry(entry.raw.data()) && !DisplayName(entry).empty();
        if (report) {
            FillInfo(entry, info);
        }
        res = DirNext(dir, false);
        if (res == FR_NO_FILE) {
            dir.end = true;
        } else if (res != FR_OK) {
            return res;
        }
        if (report) {
            return FR_OK;
        }
    }
    // At the end, info stays cleared and FR_OK is returned, so an empty fname marks the end of the
    // listing.
    return FR_OK;
}

FResult MolFatVolume::CloseDir(Dir& dir)
{
    if (dir.vol != this) {
        return FR_INVALID_OBJECT;
    }
    dir.vol = nullptr;
    return FR_OK;
}

FResult MolFatVolume::Unlink(std::string_view path)
{
    Lookup lk;
    FResult res = LookupPath(path, true, false, lk);
    if (res != FR_OK) {
        return res;
    }
    const uint8_t* e = lk.entry.raw.data();
    // A read-only entry cannot be removed.
    if (e[DIR_Attr] & AM_RDO) {
        return FR_DENIED;
    }
    uint32_t cl = EntryCluster(e);
    // A folder is removed only when it holds nothing but its dot entries.
    if (e[DIR_Attr] & AM_DIR) {
        Dir sub;
        res = DirRewind(sub, cl, false);
        if (res != FR_OK) {
            return res;
        }
        for (;;) {
            Entry child;
            res = DirReadEntry(sub, child, false);
            if (res == FR_NO_FILE) {
                break;
            }
            if (res != FR_OK) {
                return res;
            }
            if (!IsDotEntry(child.raw.data())) {
                return FR_DENIED;
            }
            res = DirNext(sub, false);
            if (res == FR_NO_FILE) {
                break;
            }
            if (res != FR_OK) {
                return res;
            }
        }
    }
    res = DirRemove(lk.entry);
    if (res != FR_OK) {
        return res;
    }
    // An empty file has cluster 0 and no chain. The entry is already deleted before the chain is
    // freed, and a failure while freeing is returned after the volume is synced.
    FResult chain = cl != 0 ? RemoveChain(cl, 0) : FR_OK;
    res = SyncVolume();
    return chain != FR_OK ? chain : res;
}

FResult MolFatVolume::Mkdir(std::string_view path)
{
    Lookup lk;
    FResult res = LookupPath(path, true, false, lk);
    // The last part must be missing; an existing entry gives FR_EXIST.
    if (res == FR_OK) {
        return FR_EXIST;
    }
    if (res != FR_NO_FILE) {
        return res;
    }
    uint32_t dcl = 0;
    // StretchChain from 0 allocates the first cluster of a new chain, and a result of 0 is taken
    // as no space (FR_DENIED).
    res = StretchChain(0, dcl);
    if (res != FR_OK) {
        return res;
    }
    if (dcl == 0) {
        return FR_DENIED;
    }
    uint32_t stamp = mDisk->GetFatTime();
    res = ZeroCluster(dcl);
    if (res == FR_OK) {
        uint32_t sect = static_cast<uint32_t>(ClusterToSector(dcl));
        res = MoveWindow(sect);
        if (res == FR_OK) {
            uint8_t* e = mWin.data();
            // "." points to the new folder itself and ".." to the parent; the parent is written as
            // 0 when it is the root.
            for (int k = 0; k < 2; ++k, e += SZDIRE) {
                std::memset(e, ' ', 11);
                e[0] = '.';
                if (k == 1) {
                    e[1] = '.';
                }
                e[DIR_Attr] = AM_DIR;
                St32(e + DIR_CrtTime, stamp);
                St16(e + DIR_LstAccDate, static_cast<uint16_t>(stamp >> 16));
                St32(e + DIR_ModTime, stamp);
                SetEntryCluster(e, k == 0 ? dcl : (lk.dirIsRoot ? 0 : lk.dirClust));
            }
            mWinDirty = true;
        }
    }
    if (res == FR_OK) {
        Entry entry;
        res = DirRegister(lk.dirClust, lk.dirIsRoot, lk.lastName, AM_DIR, dcl, entry);
    }
    // On any failure the new cluster is freed again before returning, so the folder's chain does
    // not stay allocated.
    if (res != FR_OK) {
        RemoveChain(dcl, 0);
        SyncVolume();
        return res;
    }
    return SyncVolume();
}

FResult MolFatVolume::FindLabel(Dir& dir, Entry& entry)
{
    uint32_t sclust = 0;
    bool isRoot = true;
    RootCluster(sclust, isRoot);
    FResult res = DirRewind(dir, sclust, isRoot);
    // The label is looked for only in the root folder.
    return res != FR_OK ? res : DirReadEntry(dir, entry, true);
}

FResult MolFatVolume::GetLabel(std::string& label, uint32_t* serial)
{
    label.clear();
    FResult res = EnsureMounted(false);
    if (res != FR_OK) {
        return res;
    }
    Dir dir;
    Entry entry;
    res = FindLabel(dir, entry);
    if (res == FR_OK) {
        std::u16string name;
        for (int i = 0; i < 11; ++i) {
            // All 11 bytes form the label, with no dot before the last three, and trailing spaces
            // are trimmed.
            uint8_t c = entry.raw[i];
            if (i == 0 && c == RDDEM) {
                c = DDEM;
            }
            name.push_back(MolFatText::Cp437ToUnicode(c));
        }
        while (!name.empty() && name.back() == ' ') {
            name.pop_back();
        }
        label = ToUtf8(name);
    } else if (res != FR_NO_FILE) {
        return res;
    }
    if (serial) {
        res = MoveWindow(mVolBase);
        if (res != FR_OK) {
            return res;
        }
        *serial = Ld32(mWin.data() + (mFatType == FatType::Fat32 ? BS_VolID32 : BS_VolID));
    }
    return FR_OK;
}

FResult MolFatVolume::SetLabel(std::string_view label)
{
    FResult res = EnsureMounted(true);
    if (res != FR_OK) {
        return res;
    }
    std::u16string name;
    if (!MolFatText::Utf8ToUtf16(label, name)) {
        return FR_INVALID_NAME;
    }
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    Name11 raw;
    raw.fill(' ');
    // The label may have at most 11 units after trimming. Each unit must be allowed in a short
    // name, must not be a dot, and must map to CP437 once upper-cased; otherwise the result is
    // FR_INVALID_NAME.
    if (name.size() > 11) {
        return FR_INVALID_NAME;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (IsInvalidNameChar(c) || IsSfnReplacedChar(c) || c == '.') {
            return FR_INVALID_NAME;
        }
        uint8_t oem = MolFatText::UnicodeToCp437(MolFatText::UpCase(c));
        if (oem == 0) {
            return FR_INVALID_NAME;
        }
        raw[i] = oem;
    }
    if (raw[0] == DDEM) {
        raw[0] = RDDEM;
    }

    Dir dir;
    Entry entry;
    res = FindLabel(dir, entry);
    uint32_t stamp = mDisk->GetFatTime();
    if (res == FR_OK) {
        res = MoveWindow(entry.sector);
        if (res != FR_OK) {
            return res;
        }
        uint8_t* e = mWin.data() + entry.offset;
        // An empty label deletes the existing label entry.
        if (name.empty()) {
            e[0] = DDEM;
        } else {
            std::memcpy(e, raw.data(), 11);
            St32(e + DIR_ModTime, stamp);
        }
        mWinDirty = true;
    } else if (res == FR_NO_FILE) {
        // An empty label with no existing label entry needs no change in the folder.
        if (!name.empty()) {
            // One free entry in the root, found as for any new entry.
            uint32_t sclust = 0;
            bool isRoot = true;
            RootCluster(sclust, isRoot);
            uint32_t endIndex = 0;
            // A new label needs one free slot in the root. DirScanEnd finds the end mark first, so
            // that DirFindFree may take entries past it.
            res = DirScanEnd(sclust, isRoot, endIndex);
            if (res == FR_OK) {
                res = DirRewind(dir, sclust, isRoot);
            }
            Dir slot;
            bool pastEnd = false;
            if (res == FR_OK) {
                res = DirFindFree(dir, 1, endIndex, slot, pastEnd);
            }
            if (res != FR_OK) {
                return res;
            }
            uint8_t* e = nullptr;
            res = StartEntry(slot, raw.data(), AM_VOL, stamp, e);
            if (res != FR_OK) {
                return res;
            }
            if (pastEnd) {
                res = DirMarkEnd(slot);
                if (res != FR_OK) {
                    return res;
                }
            }
        }
    } else {
        return res;
    }

    // The boot sector carries the label too (and its backup on FAT32), so
    // tools that read only the boot sector agree with the root entry.
    static const uint8_t kNoName[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const uint8_t* bootLabel = name.empty() ? kNoName : raw.data();
    bool fat32 = mFatType == FatType::Fat32;
    unsigned sigAt = fat32 ? BS_BootSig32 : BS_BootSig;
    unsigned labAt = fat32 ? BS_VolLab32 : BS_VolLab;
    res = MoveWindow(mVolBase);
    if (res != FR_OK) {
        return res;
    }
    uint32_t backup = fat32 ? Ld16(mWin.data() + BPB_BkBootSec32) : 0;
    uint32_t rsv = mFatBase - mVolBase;
    // The boot sector's label field is written only when the extended boot signature 0x29 is
    // present, because only then does that field exist.
    if (mWin[sigAt] == 0x29) {
        std::memcpy(mWin.data() + labAt, bootLabel, 11);
        mWinDirty = true;
    }
    // The FAT32 backup boot sector is updated only if its offset lies inside the reserved area and
    // is not the FSInfo sector, and if the sector carries the 0xAA55 mark and the extended
    // signature.
    if (fat32 && backup != 0 && backup < rsv && mVolBase + backup != mFsiSector) {
        res = MoveWindow(mVolBase + backup);
        if (res != FR_OK) {
            return res;
        }
        if (Ld16(mWin.data() + BS_55AA) == 0xAA55 && mWin[sigAt] == 0x29) {
            std::memcpy(mWin.data() + labAt, bootLabel, 11);
            mWinDirty = true;
        }
    }
    return SyncVolume();
}
