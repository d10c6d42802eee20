/*
 * Parses a program's argument vector into typed targets. Options are declared into StOptionsInfos,
 * which owns each VOptionBase and maps its short and long names to it. Parse then makes one
 * ParseRun walk that sends each argument to an option, to the value of an earlier option or to the
 * free-argument collector. The Argument<T>::Append converters turn a value's text into a bool, an
 * integer, a path, a file, a folder or JSON, and return false to refuse it. Parse steps return 0
 * to go on, 1 after printing an error to standard error and 2 after printing help; the same
 * registry also renders help text, a JSON dump and a man page section.
 */
#include "app/VCommandLineParser.h"

#include "core/StStringConverter.h"
#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"
#include "json/VJSONValue.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vela {

namespace {

using Private::CommandLineParser::StOptionsInfos;
using Private::CommandLineParser::VOptionBase;

// Writes text as UTF-8 plus a newline and flushes at once, so nothing is left waiting in the
// stream's buffer.
void WriteLine(FILE* stream, const VString& text) {
    StStringConverter<char> utf8(text, VTC_UTF_8);
    if (utf8.GetSize() > 0) fwrite(utf8.GetCPointer(), 1, utf8.GetSize(), stream);
    fputc('\n', stream);
    fflush(stream);
}

// word must be lowercase ASCII because only text is folded, so "TRUE" matches "true". Lengths must
// match: a shorter word stops at its terminator inside the loop, and a longer one fails the final
// check.
bool EqualsASCIINoCase(const VString& text, const char* word) {
    int32 n = text.GetLength();
    for (int32 i = 0; i < n; ++i) {
        UniChar c = text.GetCPointer()[i];
        if (word[i] == 0) return false;
        if (c >= u'A' && c <= u'Z') c = UniChar(c - u'A' + u'a');
        if (c != UniChar(word[i])) return false;
    }
    return word[n] == 0;
}

// The text of an integer option without its surrounding blanks: 1 to 30 digits and signs, or nothing.
std::optional<std::string> IntegerText(const VString& text) {
    const UniChar* p = text.GetCPointer();
    int32 begin = 0;
    int32 end = text.GetLength();
    // Only ASCII blanks are trimmed, and isspace never sees a value above 127.
    auto isBlank = [](UniChar c) { return c < 128 && isspace(int(c)); };
    while (begin < end && isBlank(p[begin]))
        ++begin;
    while (end > begin && isBlank(p[end - 1]))
        --end;
    // An empty or blank-only text, or one longer than 30 characters, is refused before any
    // conversion.
    if (end == begin || end - begin > 30) return std::nullopt;
    std::string digits;
    for (int32 i = begin; i < end; ++i) {
        UniChar c = p[i];
        // A letter, a point or an inner blank refuses the text, so "1.5" and "12 3" fail here.
        // Signs anywhere pass on to the converter, which refuses a misplaced one such as "1-2" by
        // not consuming the whole text.
        if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-')) return std::nullopt;
        digits.push_back(char(c));
    }
    return digits;
}

// Converts digits with the C library's conv; false when it does not take the whole text or overflows.
template <class Wide, class Conv> bool ConvertWhole(const std::string& digits, Wide& out, Conv conv) {
    char* end = nullptr;
    // errno is cleared first because the converter sets it only on failure; a stale ERANGE would
    // otherwise refuse a good value.
    errno = 0;
    // Base 0 reads a leading 0 as octal, so "010" gives 8. The "0x" form never gets this far
    // because IntegerText refuses the letter.
    out = conv(digits.c_str(), &end, 0);
    // Both checks are needed: an overflow still moves end past the digits, and "12+" converts 12
    // with end short of the text.
    return errno != ERANGE && end == digits.c_str() + digits.size();
}

template <class T> bool AppendSigned(T& target, const VString& text) {
    std::optional<std::string> digits = IntegerText(text);
    long long value = 0;
    if (!digits || !ConvertWhole(*digits, value, strtoll)) return false;
    // The 64-bit result is checked against T's own range, so for int "3000000000" is refused
    // although strtoll takes it.
    if (value < (long long)std::numeric_limits<T>::min() || value > (long long)std::numeric_limits<T>::max())
        return false;
    target = T(value);
    return true;
}

// The C library negates "-1" into the largest unsigned value: a minus sign is refused unless the value is 0.
template <class T> bool AppendUnsigned(T& target, const VString& text) {
    std::optional<std::string> digits = IntegerText(text);
    unsigned long long value = 0;
    if (!digits || !ConvertWhole(*digits, value, strtoull)) return false;
    if (value > (unsigned long long)std::numeric_limits<T>::max()) return false;
    // The sign is looked for anywhere in the digits, so "-0" still yields 0 while "-5" is refused.
    if (digits->find('-') != std::string::npos && value != 0) return false;
    target = T(value);
    return true;
}

// The characters WrapText may cut a line at; a newline also forces a cut.
bool IsBreak(UniChar c) {
    return c == u' ' || c == u'.' || c == u'\r' || c == u'\n' || c == u'\t';
}

// Drops every a and every b; callers pass the same character twice to drop a single kind.
VString WithoutChars(const VString& text, UniChar a, UniChar b) {
    VString out;
    for (int32 i = 0; i < text.GetLength(); ++i) {
        UniChar c = text.GetCPointer()[i];
        if (c != a && c != b) out.AppendUniChar(c);
    }
    return out;
}

// Gives the escaped body of a JSON string; callers add the quotes themselves.
VString JSONEscaped(const VString& text) {
    VString out;
    text.GetJSONString(out, 0);
    return out;
}

VString Blanks(int32 n) {
    VString out;
    for (int32 i = 0; i < n; ++i)
        out.AppendUniChar(u' ');
    return out;
}

// Writes one help line: the option names, in green when colours is set, followed by the help text.
// For an option with a long name the help text starts at column 29.
void AppendOptionLine(VString& out, const VOptionBase& option, bool colours) {
    if (colours) out.AppendCString("\033[0;32m");
    bool hasLong = !option.GetLongName().IsEmpty();
    // Without a long name, the short name is followed only by padding, with " VALUE" first when
    // the option takes a value.
    if (option.HasShortName()) {
        out.AppendCString("  -").AppendUniChar(option.GetShortName());
        if (hasLong)
            out.AppendCString(", ");
        else
            out.AppendString(option.TakesValue() ? VString(" VALUE") + Blanks(14) : Blanks(20));
    } else {
        out.AppendString(Blanks(6));
        if (!hasLong) out.AppendString(Blanks(option.TakesValue() ? 14 : 20));
    }
    if (hasLong) {
        out.AppendCString("--").AppendString(option.GetLongName());
        // The 9 counts the eight characters written before the name, plus one. Example: "verbose"
        // gives width 16 and 14 blanks, so the help starts at column 29.
        int32 width = option.GetLongName().GetLength() + 9;
        if (option.TakesValue()) {
            out.AppendCString("=VALUE");
            width += 6;
        }
        // A name too wide for the column moves its help to the next line, indented by 29 blanks.
        if (width > 29)
            out.AppendUniChar(u'\n').AppendString(Blanks(29));
        else
            out.AppendString(Blanks(30 - width));
    }
    if (colours) out.AppendCString("\033[0m");
    // Tabs are stripped from the help. A text over 50 characters is wrapped at 49, with each
    // continuation line indented to the help column.
    VString help = WithoutChars(option.GetHelp(), u'\t', u'\t');
    out.AppendString(help.GetLength() <= 50 ? help : Private::CommandLineParser::WrapText(help, 49, Blanks(29)));
    out.AppendUniChar(u'\n');
}

} // namespace

// Converters --------------------------------------------------------------------------------------------------

namespace Extension::CommandLineParser {

// Takes only "1", "true", "0" or "false" in any case; anything else leaves target unchanged and
// refuses the value.
bool Argument<bool>::Append(bool& target, const VString& text) {
    if (EqualsASCIINoCase(text, "1") || EqualsASCIINoCase(text, "true")) {
        target = true;
        return true;
    }
    if (EqualsASCIINoCase(text, "0") || EqualsASCIINoCase(text, "false")) {
        target = false;
        return true;
    }
    return false;
}

bool Argument<int>::Append(int& target, const VString& text) {
    return AppendSigned(target, text);
}
bool Argument<long long>::Append(long long& target, const VString& text) {
    return AppendSigned(target, text);
}
bool Argument<unsigned int>::Append(unsigned int& target, const VString& text) {
    return AppendUnsigned(target, text);
}
bool Argument<unsigned long long>::Append(unsigned long long& target, const VString& text) {
    return AppendUnsigned(target, text);
}

// Builds an absolute path from the text alone, without checking the disk. A relative text is
// joined to the working directory with each leading "./" dropped, so "./a/b" run in "/home" gives
// "/home/a/b". When the working directory cannot be read, the text comes back as it is.
VString AbsolutePathText(const VString& text) {
    if (text.IsEmpty() || text.GetUniChar(1) == u'/') return text;
    // getcwd with a null buffer allocates its result, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return text;
    VString out;
    PosixBytesToText(cwd, strlen(cwd), out);
    free(cwd);
    if (!out.EndsWithRawString(VString("/"))) out.AppendUniChar(u'/');
    VString rest(text);
    while (rest.BeginsWithRawString(VString("./")))
        rest.Remove(1, 2);
    out += rest;
    return out;
}

namespace {

// The real path of text (links followed, a relative text taken from the working directory), "/" added for a
// folder; false when nothing is there.
bool RealPathText(const VString& text, VString& out, bool& isFolder) {
    isFolder = false;
    // realpath with a null buffer allocates its result, and it fails when any part of the path
    // does not exist.
    char* resolved = realpath(PosixBytesFromText(text).c_str(), nullptr);
    if (resolved == nullptr) return false;
    PosixBytesToText(resolved, strlen(resolved), out);
    struct stat info {};
    // A stat failure leaves isFolder false instead of failing the call.
    isFolder = stat(resolved, &info) == 0 && S_ISDIR(info.st_mode);
    if (isFolder && !out.EndsWithRawString(VString("/"))) out.AppendUniChar(u'/');
    free(resolved);
    return true;
}

} // namespace

// Never refuses a value. An empty text clears target, an existing path is used in its resolved
// form, and a missing path is made absolute from the working directory, so the path may name
// something that does not exist yet.
bool Argument<VFilePath>::Append(VFilePath& target, const VString& text) {
    if (text.IsEmpty()) {
        target.Clear();
        return true;
    }
    VString full;
    bool isFolder = false;
    if (!RealPathText(text, full, isFolder)) full = AbsolutePathText(text);
    target.FromFullPath(full, FPS_POSIX);
    return true;
}

// Refuses an empty text, a missing path and a folder. target is reset first, so a refused value
// leaves it null.
bool Argument<VRefPtr<VFile>>::Append(VRefPtr<VFile>& target, const VString& text) {
    target = nullptr;
    VString full;
    bool isFolder = false;
    if (text.IsEmpty() || !RealPathText(text, full, isFolder) || isFolder) return false;
    auto file = VRefPtr<VFile>::Adopt(new VFile(VFilePath(full, FPS_POSIX)));
    {
        // The parser raises nothing: a link that cannot be followed keeps the file itself.
        StErrorContextInstaller quiet(false, true);
        VRefPtr<VFile> resolved = file;
        if (VFile::ResolveAliasFile(resolved, false) == VE_OK) {
            // An alias whose target is gone refuses the value instead of falling back to the alias
            // file.
            if (!resolved->Exists()) return false;
            file = resolved;
        }
    }
    target = file;
    return true;
}

// Refuses an empty text and any path that is missing or is not a folder, leaving target null.
bool Argument<VRefPtr<VFolder>>::Append(VRefPtr<VFolder>& target, const VString& text) {
    target = nullptr;
    VString full;
    bool isFolder = false;
    if (text.IsEmpty() || !RealPathText(text, full, isFolder) || !isFolder) return false;
    target = VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(full, FPS_POSIX)));
    return true;
}

// The type target already holds picks the parsing, so the caller's initial value decides. A
// boolean also takes "on" and "off", a string takes the text as it is, an object or undefined
// value takes parsed JSON, and every other type refuses.
bool Argument<VJSONValue>::Append(VJSONValue& target, const VString& text) {
    switch (target.GetType()) {
    case JSON_false:
    case JSON_true:
        if (EqualsASCIINoCase(text, "1") || EqualsASCIINoCase(text, "true") || EqualsASCIINoCase(text, "on")) {
            target.SetBool(true);
            return true;
        }
        if (EqualsASCIINoCase(text, "0") || EqualsASCIINoCase(text, "false") || EqualsASCIINoCase(text, "off")) {
            target.SetBool(false);
            return true;
        }
        return false;
    case JSON_string:
        target.SetString(text);
        return true;
    case JSON_object:
    case JSON_undefined: {
        VJSONValue parsed;
        // Parses into a temporary, so a bad text leaves target as it was.
        if (parsed.ParseFromString(text) != VE_OK) return false;
        target = parsed;
        return true;
    }
    default:
        return false;
    }
}

} // namespace Extension::CommandLineParser

// Option objects and the registry -------------------------------------------------------------------------------

namespace Private::CommandLineParser {

VOptionBase::VOptionBase(UniChar shortName, const VString& longName, const VString& help, bool takesValue)
    : fShortName(shortName), fLongName(longName), fHelp(help), fTakesValue(takesValue) {}

// The base option takes no value: returning 1 makes ParseRun stop as it does after an error.
int VOptionBase::AppendArgument(VCommandLineParser&, const VString&) {
    return 1;
}

// Writes "-x, --name", either half alone, or nothing, and reports whether anything was written.
bool VOptionBase::AppendFullName(VString& out) const {
    bool any = false;
    if (HasShortName()) {
        out.AppendUniChar(u'-').AppendUniChar(fShortName);
        any = true;
    }
    if (!fLongName.IsEmpty()) {
        if (any) out.AppendCString(", ");
        out.AppendCString("--").AppendString(fLongName);
        any = true;
    }
    return any;
}

// value is taken by copy so that it can be truncated. A text over 80 characters shows its first 80
// followed by "...", and an empty value is named as empty, for example: invalid value for argument
// '-n, --count' got "abc" followed by the hint.
void VOptionBase::PrintErrorWhenAppendingInvalidValue(const VString& hint, VString value) const {
    constexpr int32 kShownLength = 80;
    VString text("invalid value for argument '");
    if (!AppendFullName(text)) text.AppendCString("<anonymous>");
    text.AppendCString("' got ");
    if (value.IsEmpty()) {
        text.AppendCString("empty value ");
    } else if (value.GetLength() <= kShownLength) {
        text.AppendUniChar(u'"').AppendString(value).AppendCString("\" ");
    } else {
        value.Truncate(kShownLength);
        text.AppendUniChar(u'"').AppendString(value).AppendCString("...\" ");
    }
    text.AppendString(hint);
    VCommandLineParser::PrintArgumentError(text);
}

// Both maps point at the option owned by fEntries. Moving the unique_ptr leaves the object where
// it is, so these pointers stay valid until Clear. A name registered twice maps to the later
// option, while both options stay in fEntries and in the help.
void StOptionsInfos::RegisterOption(bool takesValue, std::unique_ptr<VOptionBase> option) {
    Mapping mapping{option.get(), takesValue};
    if (option->HasShortName()) fShortOptions[option->GetShortName()] = mapping;
    const VString& name = option->GetLongName();
    // Long names are keyed by their UTF-16 code units, so lookup is exact and case-sensitive.
    if (!name.IsEmpty()) fLongOptions[std::u16string(name.GetCPointer(), size_t(name.GetLength()))] = mapping;
    fEntries.push_back(std::move(option));
}

const StOptionsInfos::Mapping* StOptionsInfos::FindShort(UniChar name) const {
    auto found = fShortOptions.find(name);
    return found == fShortOptions.end() ? nullptr : &found->second;
}

const StOptionsInfos::Mapping* StOptionsInfos::FindLong(const VString& name) const {
    auto found = fLongOptions.find(std::u16string(name.GetCPointer(), size_t(name.GetLength())));
    return found == fLongOptions.end() ? nullptr : &found->second;
}

// Also drops the free-argument collector, so afterwards remaining arguments are reported as
// unknown until AddRemainingArguments is called again.
void StOptionsInfos::Clear() {
    fShortOptions.clear();
    fLongOptions.clear();
    fEntries.clear();
    fFreeArguments.reset();
}

VString StOptionsInfos::BuildHelpUsage(const VString& programName, bool colours) const {
    VString out("Usage: ");
    out.AppendString(programName).AppendCString(" [OPTION]...");
    // "[FILE]..." is shown only when a free-argument collector exists.
    if (fFreeArguments) out.AppendCString(" [FILE]...");
    out.AppendUniChar(u'\n');
    // A blank line follows the usage line unless the first entry is a paragraph.
    if (fEntries.empty() || !fEntries.front()->IsParagraph()) out.AppendUniChar(u'\n');
    for (const auto& entry : fEntries) {
        if (!entry->IsParagraph()) {
            AppendOptionLine(out, *entry, colours);
            continue;
        }
        VString text = WithoutChars(entry->GetHelp(), u'\t', u'\t');
        if (text.IsEmpty()) continue;
        if (colours) out.AppendCString("\033[0;33m");
        // Paragraphs are yellow when colours are on, and wrap at 79 columns without an indent.
        out.AppendString(text.GetLength() < 80 ? text : WrapText(text, 79, VString()));
        if (colours) out.AppendCString("\033[0m");
        out.AppendUniChar(u'\n');
    }
    // A built-in help line is listed only when no option claims "help", with -h only while 'h' is
    // free. This matches the fallbacks ParseRun uses for help requests that no option claims.
    if (FindLong(VString("help")) == nullptr) {
        UniChar shortName = FindShort(u'h') == nullptr ? u'h' : UniChar(0);
        VOptionBase help(shortName, VString("help"), VString("Display the help and exit"), false);
        AppendOptionLine(out, help, colours);
    }
    return out;
}

void StOptionsInfos::HelpUsage(const VString& programName) const {
    // Colours are used only when standard output is a terminal, so help that is redirected carries
    // no escape codes.
    VString text = BuildHelpUsage(programName, isatty(1) != 0);
    StStringConverter<char> utf8(text, VTC_UTF_8);
    if (utf8.GetSize() > 0) fwrite(utf8.GetCPointer(), 1, utf8.GetSize(), stdout);
    fflush(stdout);
}

// Cuts text at break characters, choosing the last break whose offset from the line start is
// within limit; every new line begins with indent. lastBreak is the latest break that still fits
// on the current line, and cutLine puts a newline and the indent in place of the break character
// at end. Example: in "aaa bbb ccc" with limit 5, the space at 3 fits, the space at 7 does not, so
// the line is cut at 3 and "bbb" starts the next line.
VString WrapText(const VString& text, int32 limit, const VString& indent) {
    constexpr int32 kNone = -1;
    const UniChar* t = text.GetCPointer();
    const int32 length = text.GetLength();
    VString out;
    int32 lineStart = 0;
    int32 lastBreak = kNone;
    int32 pos = 0;
    auto cutLine = [&](int32 end) {
        out.AppendUniChars(t + lineStart, end - lineStart);
        out.AppendUniChar(u'\n').AppendString(indent);
        lineStart = end + 1;
        lastBreak = kNone;
    };
    for (;;) {
        int32 b = pos;
        while (b < length && !IsBreak(t[b]))
            ++b;
        // The text after the last break is copied as it is below.
        if (b >= length) break;
        if (b - lineStart <= limit) {
            // A newline that fits ends the line at once.
            if (t[b] == u'\n') {
                cutLine(b);
            } else {
                lastBreak = b;
            }
            pos = b + 1;
            continue;
        }
        // A cut at an earlier break leaves b to be weighed again against the new line's start; a word longer
        // than the limit is cut at its own end.
        int32 cut = (lastBreak == kNone || lastBreak == 0) ? b : lastBreak;
        cutLine(cut);
        pos = cut + 1;
    }
    if (lineStart < length) out.AppendUniChars(t + lineStart, length - lineStart);
    return out;
}

} // namespace Private::CommandLineParser

// The parser ------------------------------------------------------------------------------------------------------

VCommandLineParser::VCommandLineParser(const std::vector<VString>& arguments) {
    // Only a pointer is kept, so arguments must outlive the parser and stay unchanged through
    // Parse and the exports.
    fInfos.fArguments = &arguments;
    // With only the program name there is nothing to parse, and declarations are ignored.
    fInfos.fHasArguments = arguments.size() >= 2;
}

VCommandLineParser::~VCommandLineParser() = default;

void VCommandLineParser::_Declare(bool takesValue, std::unique_ptr<VOptionBase> option) {
    // An option declared when there are no arguments is destroyed here unregistered, so the help
    // and the exports list nothing.
    if (fInfos.fHasArguments) fInfos.RegisterOption(takesValue, std::move(option));
}

void VCommandLineParser::AddRemainingArguments(std::vector<VString>& target) {
    if (!fInfos.fHasArguments) return;
    // Calling this again replaces the earlier collector.
    fInfos.fFreeArguments = std::make_unique<Private::CommandLineParser::VArgOption<std::vector<VString>>>(
        UniChar(0), VString(), VString(), true, target);
}

void VCommandLineParser::AddParagraph(const VString& text) {
    // Paragraphs are registered only while fAcceptsParagraphs is set, with a blank short name, no
    // long name and the text as help.
    if (fInfos.fAcceptsParagraphs)
        fInfos.RegisterOption(false, std::make_unique<VOptionBase>(u' ', VString(), text, false));
}

void VCommandLineParser::Clear() {
    fInfos.Clear();
}

void VCommandLineParser::Print(const VString& text) {
    WriteLine(stdout, text);
}

// Returns 1 so that a caller can hand the error straight back as a parse result.
int VCommandLineParser::PrintArgumentError(const VString& text) {
    WriteLine(stderr, text);
    return 1;
}

namespace {

int PrintMessage(const char* before, const VString& subject, const char* after) {
    VString text(before);
    text.AppendString(subject).AppendCString(after);
    return VCommandLineParser::PrintArgumentError(text);
}

int UnknownOption(const VString& name) {
    return PrintMessage("error: unknown option `", name, "`");
}

int MissingValue(const VOptionBase& option) {
    VString name;
    option.AppendFullName(name);
    return PrintMessage("error: missing value for option ", name, "");
}

// One walk over the arguments; next is the lowest index not yet taken as a value.
class ParseRun {
public:
    ParseRun(VCommandLineParser& parser, const StOptionsInfos& infos)
        : fParser(parser), fInfos(infos), fArgs(*infos.fArguments), fCount(fArgs.size()) {}

    // Index 0 is the program name. An argument is treated as an option when it starts with '-' and
    // no "--" came before it; anything else goes to _Free, which skips arguments already taken as
    // values. The first nonzero result ends the walk: 1 for an error, 2 after help was printed.
    int Run() {
        for (size_t i = 1; i < fCount; ++i) {
            const VString& arg = fArgs[i];
            int result =
                (!fEndOfOptions && arg.GetLength() > 0 && arg.GetCPointer()[0] == u'-') ? _Option(i) : _Free(i);
            if (result != 0) return result;
        }
        return 0;
    }

private:
    // The next argument that can be a value, consumed; nothing when none is left.
    const VString* _TakeValue() {
        while (fNext < fCount) {
            const VString& arg = fArgs[fNext];
            // Arguments starting with '-' are passed over and left for Run to treat as options,
            // and an empty argument counts as a value. Example: for "-o -v out", -o passes over
            // "-v" and takes "out"; Run later handles "-v" as an option and skips "out" as taken.
            if (fEndOfOptions || arg.IsEmpty() || arg.GetCPointer()[0] != u'-') {
                ++fNext;
                return &arg;
            }
            ++fNext;
            // A "--" met during this search ends option parsing for the rest of the walk, so later
            // dashed arguments can become values.
            if (arg.EqualToUSASCIICString("--")) fEndOfOptions = true;
        }
        return nullptr;
    }

    // Any nonzero result other than 2 is reported as 1; for 2, the help is printed here.
    int _Apply(VOptionBase& option, const VString& value) {
        int result = option.AppendArgument(fParser, value);
        if (result == 0) return 0;
        if (result == 2) {
            _Help();
            return 2;
        }
        return 1;
    }

    int _ApplyWithValue(VOptionBase& option) {
        const VString* value = _TakeValue();
        if (value == nullptr) return MissingValue(option);
        return _Apply(option, *value);
    }

    void _Help() const { fInfos.HelpUsage(fArgs[0]); }

    int _Option(size_t i) {
        const VString& arg = fArgs[i];
        // Values are looked for only after the current argument, and never before a value that was
        // already taken.
        if (fNext <= i) fNext = i + 1;
        if (arg.GetLength() >= 2 && arg.GetCPointer()[1] == u'-') return _Long(arg);
        // These two launch arguments, and the value after each, are skipped without being
        // declared.
        if (arg.EqualToUSASCIICString("-ApplePersistenceIgnoreState") ||
            arg.EqualToUSASCIICString("-NSDocumentRevisionsDebugMode")) {
            _TakeValue();
            return 0;
        }
        // A lone "-" is an error, not a free argument.
        if (arg.GetLength() == 1) return PrintMessage("error: missing short option `", arg, "`");
        // Short options can be grouped: "-vx" sets v and then x. A letter in the group that takes
        // a value gets the next separate argument, not the rest of the group, so "-ov out" gives
        // "out" to o.
        for (int32 k = 1; k < arg.GetLength(); ++k) {
            UniChar c = arg.GetCPointer()[k];
            const StOptionsInfos::Mapping* known = fInfos.FindShort(c);
            if (known == nullptr) {
                // '?' and 'h' print help only when no option claims them.
                if (c == u'?' || c == u'h') {
                    _Help();
                    return 2;
                }
                return UnknownOption(VString(c));
            }
            if (!known->fTakesValue) {
                known->fOption->SetFlag();
                continue;
            }
            if (int result = _ApplyWithValue(*known->fOption); result != 0) return result;
        }
        return 0;
    }

    int _Long(const VString& arg) {
        // "--" alone ends the options and is not passed on as a free argument.
        if (arg.GetLength() == 2) {
            fEndOfOptions = true;
            return 0;
        }
        VString body = arg.After(2);
        int32 equals = body.FindUniChar(u'=');
        // An '=' at the very start, as in "--=x", is no separator: the whole body is then looked
        // up as a name and reported unknown. "--out=" gives the option an empty value.
        if (equals > 0) {
            VString name = body.Before(equals);
            VString value = body.After(equals);
            const StOptionsInfos::Mapping* known = fInfos.FindLong(name);
            if (known == nullptr) {
                if (name.EqualToUSASCIICString("help"))
                    return PrintMessage("error: invalid value for option  `", name, "`");
                return UnknownOption(name);
            }
            if (!known->fTakesValue) return PrintMessage("error: a value for option `", name, "` is not required");
            return _Apply(*known->fOption, value);
        }
        const StOptionsInfos::Mapping* known = fInfos.FindLong(body);
        if (known == nullptr) {
            if (body.EqualToUSASCIICString("help")) {
                _Help();
                return 2;
            }
            return UnknownOption(body);
        }
        if (!known->fTakesValue) {
            known->fOption->SetFlag();
            return 0;
        }
        return _ApplyWithValue(*known->fOption);
    }

    // Indexes below fNext were consumed as values by an earlier option. Any nonzero collector
    // result becomes 1.
    int _Free(size_t i) {
        if (i < fNext) return 0;
        if (!fInfos.fFreeArguments) return UnknownOption(fArgs[i]);
        return fInfos.fFreeArguments->AppendArgument(fParser, fArgs[i]) == 0 ? 0 : 1;
    }

    VCommandLineParser& fParser;
    const StOptionsInfos& fInfos;
    const std::vector<VString>& fArgs;
    const size_t fCount;
    size_t fNext = 1;
    bool fEndOfOptions = false;
};

} // namespace

int VCommandLineParser::Parse() {
    // Fewer than two arguments means only the program name is there, so there is nothing to parse.
    if (fInfos.fArguments == nullptr || fInfos.fArguments->size() < 2) return 0;
    return ParseRun(*this, fInfos).Run();
}

// Writes the arguments and every registered entry as tab-indented JSON built by hand, with a comma
// after every item of each list except the last. out is cleared first.
void VCommandLineParser::ExportAsJSON(VString* out) const {
    out->Clear();
    auto line = [out](int tabs, const VString& text) {
        for (int k = 0; k < tabs; ++k)
            out->AppendUniChar(u'\t');
        out->AppendString(text).AppendUniChar(u'\n');
    };
    auto quoted = [](const VString& text) {
        VString q("\"");
        return q.AppendString(text).AppendUniChar(u'"');
    };
    // The constructor always sets fArguments.
    const std::vector<VString>& args = *fInfos.fArguments;
    line(0, "{");
    line(1, "\"arguments\": {");
    VString count;
    count.Printf("\"count\": %u,", unsigned(args.size()));
    line(2, count);
    line(2, "\"values\": [");
    for (size_t i = 0; i < args.size(); ++i) {
        VString item = quoted(JSONEscaped(args[i]));
        if (i + 1 < args.size()) item.AppendUniChar(u',');
        line(3, item);
    }
    line(2, "]");
    line(1, "},");
    line(1, "\"options\": {");
    count.Printf("\"count\": %u,", unsigned(fInfos.fEntries.size()));
    line(2, count);
    line(2, "\"values\": [");
    for (size_t i = 0; i < fInfos.fEntries.size(); ++i) {
        const VOptionBase& entry = *fInfos.fEntries[i];
        line(3, "{");
        std::vector<VString> members;
        if (entry.IsParagraph()) {
            members.push_back(VString("\"paragraph\": ") + quoted(JSONEscaped(entry.GetHelp())));
        } else {
            if (entry.HasShortName())
                members.push_back(VString("\"shortName\": ") + quoted(VString(entry.GetShortName())));
            if (!entry.GetLongName().IsEmpty())
                members.push_back(VString("\"longName\": ") + quoted(entry.GetLongName()));
            if (entry.TakesValue()) members.push_back(VString("\"requiresValue\": true"));
            members.push_back(VString("\"description\": ") + quoted(JSONEscaped(entry.GetHelp())));
        }
        for (size_t m = 0; m < members.size(); ++m) {
            if (m + 1 < members.size()) members[m].AppendUniChar(u',');
            line(4, members[m]);
        }
        line(3, i + 1 < fInfos.fEntries.size() ? "}," : "}");
    }
    line(2, "]");
    line(1, "}");
    line(0, "}");
}

// Unlike ExportAsJSON, this appends to out. Paragraphs before the first option are skipped and
// later ones become subsection headings. Each option gets a tagged paragraph with its dashes
// escaped and VALUE in italics.
void VCommandLineParser::ExportAsManPage(VString* out) const {
    out->AppendCString(".SH OPTIONS\n");
    bool optionWritten = false;
    for (const auto& entry : fInfos.fEntries) {
        if (entry->IsParagraph()) {
            if (!optionWritten) continue;
            // Newlines and tabs are dropped so that the heading stays on one line, and its quotes
            // are escaped the JSON way.
            out->AppendCString(".SS \"")
                .AppendString(JSONEscaped(WithoutChars(entry->GetHelp(), u'\n', u'\t')))
                .AppendCString("\"\n");
            continue;
        }
        bool hasLong = !entry->GetLongName().IsEmpty();
        out->AppendCString(".TP\n.BR ");
        if (entry->HasShortName()) {
            out->AppendCString("\\-").AppendUniChar(entry->GetShortName());
            if (hasLong)
                out->AppendCString(" \", \" ");
            else if (entry->TakesValue())
                out->AppendCString(" \\fIVALUE\\fR");
        }
        if (hasLong) {
            out->AppendCString("\\-\\-").AppendString(entry->GetLongName());
            if (entry->TakesValue()) out->AppendCString("=\\fIVALUE\\fR");
        }
        // The help becomes the body of the tagged paragraph, with its newlines and tabs removed.
        out->AppendUniChar(u'\n').AppendString(WithoutChars(entry->GetHelp(), u'\n', u'\t')).AppendUniChar(u'\n');
        optionWritten = true;
    }
}

// Prints the whole JSON export as one block on the chosen stream.
void VCommandLineParser::PrintAllArguments(bool toStandardError) const {
    VString json;
    ExportAsJSON(&json);
    if (json.IsEmpty()) return;
    WriteLine(toStandardError ? stderr : stdout, json);
}

// An empty name means no long name and passes. Otherwise the name needs at least two characters,
// made of lowercase letters, digits and inner '-': "dry-run" passes, while "x", "-x", "Dry" and
// "run-" fail.
bool VCommandLineParser::ValidateLongOptionName(const VString& name) {
    int32 n = name.GetLength();
    if (n == 0) return true;
    if (n == 1) return false;
    const UniChar* p = name.GetCPointer();
    if (p[0] == u'-' || p[n - 1] == u'-') return false;
    for (int32 i = 0; i < n; ++i) {
        UniChar c = p[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || c == u'-')) return false;
    }
    return true;
}

// Accepts 0 for no short name, the blank used by paragraphs, and ASCII letters or digits.
bool VCommandLineParser::ValidateShortOptionName(unsigned short name) {
    return name == 0 || name == u' ' || (name >= u'A' && name <= u'Z') || (name >= u'a' && name <= u'z') ||
           (name >= u'0' && name <= u'9');
}

} // namespace vela
