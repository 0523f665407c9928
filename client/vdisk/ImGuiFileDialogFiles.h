#pragma once
// The file picker's listing: the current folder and its components, the
// entries the file system reports for it (filtered, searched, sorted), the
// selection and the file-name field. Everything goes through one
// MotFileSystemI, so the same code lists the host's folders or the FAT
// volume inside the disk image.
//
// UI thread only.

#include "ImGuiFileDialogFilters.h"
#include "MotFileSystemI.h"

#include "imgui.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ImGuiFileDialog {

// What an entry is: the content kind the file system reported and whether
// the entry itself is a symbolic link.
class FileType {
public:
    FileType() = default;
    FileType(MotFileSystemI::ContentType content, bool symLink) : mContent(content), mSymLink(symLink) {}
    bool isDir() const { return mContent == MotFileSystemI::ContentType::Directory; }
    bool isFile() const { return mContent == MotFileSystemI::ContentType::RegularFile; }
    bool isLinkToUnknown() const { return mContent == MotFileSystemI::ContentType::LinkToOther; }
    bool isSymLink() const { return mSymLink; }
    MotFileSystemI::ContentType content() const { return mContent; }

private:
    MotFileSystemI::ContentType mContent = MotFileSystemI::ContentType::RegularFile;
    bool mSymLink = false;
};

// How an entry is drawn.
struct FileStyle {
    ImVec4 color{0.0f, 0.0f, 0.0f, 0.0f}; // alpha 0: the text colour of the style
    std::string icon;                    // drawn before the name
    ImFont* font = nullptr;              // null: the current font
};

struct FileInfos {
    std::string filePath;         // the folder
    std::string fileNameExt;      // name with extension
    std::string fileNameExtLower; // lower-case name
    std::string fileExt;          // extension with its dot (files only)
    FileType fileType;
    uint64_t fileSize = 0;        // bytes
    std::string formatedFileSize; // "" for 0 bytes and folders
    std::string fileModifDate;    // local time, "%Y/%m/%d %H:%M"
    FileStyle style;
};

// "" for 0 bytes, "n B" below 1,024 bytes, else one decimal and K, M or G.
std::string FormatFileSize(uint64_t bytes);
// Seconds since 1970-01-01 UTC as local time "%Y/%m/%d %H:%M".
std::string FormatFileDate(int64_t seconds);
// folder + "/" + name, without doubling the separator after the root.
std::string JoinPath(const std::string& folder, const std::string& name);

class FileManager {
public:
    enum class SortingField { None = 0, FileName = 1, Type = 2, Size = 3, Date = 4 };

    // What a listing keeps and skips.
    struct ScanOptions {
        bool hideDotNames = false;      // flag 0x2
        bool caseInsensitiveExt = false; // flag 0x100
        bool folderChooser = false;     // null filter text: folders only
    };

    static constexpr size_t kFileNameCapacity = 1024;

    FileManager();

    // Accepts the folder only when the file system reports a directory; takes
    // its absolute form, splits it into components and lists it. Clears the
    // selection and the file-name field.
    bool SetCurrentDir(const std::string& path, const FilterManager& filters, const ScanOptions& options);
    // Lists the current folder again; the selection keeps the names still listed.
    void ScanDir(const FilterManager& filters, const ScanOptions& options);
    void SortFields();
    void SortFields(SortingField field, bool ascending);
    // Keeps the entries whose lower-case name contains the lower-case text ("..": always).
    void ApplySearch(const std::string& text);

    bool IsRoot() const { return mCurrentPathDecomposition.size() <= 1; }
    // The path of component 0 to index (the root for 0).
    std::string ComposePath(size_t index) const;
    // The listed folder holds nothing but ".." and is not the root.
    bool IsDirRemovable() const { return !IsRoot() && !mCurrentPath.empty() && mScannedEntries == 0; }

    // Makes the name the single selection (or adds it, up to maxSelection,
    // when adding), and puts it in the file-name field.
    void SelectFileName(const std::string& name, bool adding, size_t maxSelection);
    void ClearSelection();
    void SetFileName(const std::string& name);
    std::string FileName() const { return mFileNameBuffer; }
    char* FileNameBuffer() { return mFileNameBuffer; }

    const std::string& CurrentPath() const { return mCurrentPath; }
    const std::vector<std::string>& CurrentPathDecomposition() const { return mCurrentPathDecomposition; }
    const std::vector<std::shared_ptr<FileInfos>>& FileList() const { return mFileList; }
    const std::vector<std::shared_ptr<FileInfos>>& FilteredFileList() const { return mFilteredFileList; }
    const std::set<std::string>& SelectedFileNames() const { return mSelectedFileNames; }
    SortingField Sorting() const { return mSortingField; }
    bool SortingAscending(SortingField field) const { return mSortingAscending[static_cast<size_t>(field)]; }

    std::shared_ptr<MotFileSystemI> fileSystem;
    std::string defaultFileName;

private:
    void Decompose(const std::string& path);
    void CompleteFileInfos(FileInfos& infos);

    std::string mCurrentPath;
    std::vector<std::string> mCurrentPathDecomposition;
    char mFileNameBuffer[kFileNameCapacity] = {};
    std::vector<std::shared_ptr<FileInfos>> mFileList;
    std::vector<std::shared_ptr<FileInfos>> mFilteredFileList;
    std::set<std::string> mSelectedFileNames;
    std::string mSearch;
    size_t mScannedEntries = 0; // entries other than ".." the last scan reported, before any filter
    SortingField mSortingField = SortingField::FileName;
    bool mSortingAscending[5] = {true, true, true, true, true};
};

} // namespace ImGuiFileDialog
