#pragma once
// The file picker's filters: the filter text the program hands to
// OpenDialog, parsed into the choices of the filter box "##Filters", and the
// test whether a file name is covered by the selected choice.
//
// Filter text: a comma-separated list of entries.
//   ".ufw"              an extension (".*" covers every file)
//   "Images{.png,.jpg}" a collection, one choice covering all its entries
//   "((^fw_[0-9]+$))"   a regular expression, matched against the whole name
//   "fw_*.bin", ".u*"   a pattern: "." is literal, "*" is any run of
//                       characters; a pattern that begins with "." is matched
//                       against the end of the name, like an extension
//
// Names may come from a FAT volume, which anyone can write. Patterns are
// therefore matched by a plain two-pointer matcher (no regular-expression
// engine), and regular expressions, which come only from the program, are
// applied to names of at most kMaxRegexNameLength bytes.
//
// UI thread only.

#include <cstddef>
#include <string>
// GCC 12 reports a false -Wmaybe-uninitialized inside libstdc++'s regex
// automaton when building with sanitizers; the warning is in the library.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <vector>

namespace ImGuiFileDialog {

class FilterManager {
public:
    // FAT long names are at most 255 characters; longer host names are
    // not offered to a regular expression.
    static constexpr size_t kMaxRegexNameLength = 1024;

    struct Pattern {
        enum class Kind { All, Extension, Glob, Regex };
        Kind kind = Kind::Extension;
        std::string text;  // as written (without the double parentheses)
        std::string lower; // lower-case text (Extension, Glob)
        std::regex regex;
        std::regex regexIcase;
        bool regexValid = false;
        int dots = 0; // dots an Extension needs from the end of a name
    };

    struct FilterInfos {
        std::string filter; // the text shown in the filter box
        std::vector<Pattern> patterns;
        // The number of dots the extensions of this choice need (at least 1).
        int DotCount() const;
    };

    // Parses the filter text; null or empty text gives no filters (every
    // file is covered). The first choice is selected.
    void ParseFilters(const char* filters);
    bool HasFilters() const { return !mFilters.empty(); }
    const std::vector<FilterInfos>& Filters() const { return mFilters; }
    size_t SelectedIndex() const { return mSelected; }
    void Select(size_t index);
    const FilterInfos* Selected() const;

    // The extension of a name as the selected choice needs it: from the
    // dot-th last dot (fewer dots: from the first), with the dot; empty
    // without any dot.
    std::string ExtensionOf(const std::string& name) const;
    // Whether a file name is covered by the selected choice (always true
    // without filters).
    bool Covers(const std::string& name, bool caseInsensitive) const;

    // Draws the filter box "##Filters"; true when another choice was taken.
    bool DrawFilterCombo(float width);

    // "*" and literal characters; case folding is the caller's.
    static bool GlobMatch(const std::string& pattern, const std::string& text);
    static std::string ToLower(const std::string& text);
    static std::string ExtensionOf(const std::string& name, int dots);

private:
    static Pattern ParsePattern(const std::string& entry);
    static bool PatternCovers(const Pattern& pattern, const std::string& name, const std::string& lowerName,
                              bool caseInsensitive);

    std::vector<FilterInfos> mFilters;
    size_t mSelected = 0;
};

} // namespace ImGuiFileDialog
