#include "intl/XMLText.h"

#include "core/CharSet.h"
#include "core/VErrorContext.h"
#include "core/VRefPtr.h"
#include "core/VString.h"
#include "core/VTextConverter.h"
#include "core/VTextConverters.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vela {

namespace {

// The encoding name of the XML declaration that opens a document's bytes, read as ASCII, and the length of the
// declaration up to the name's closing quote.
struct DeclaredEncoding {
    std::string_view fName;
    size_t fDeclarationBytes = 0;
};

// The encoding that the declaration opening bytes names. None (an empty name) when the bytes open with no
// declaration (text with a byte order mark, or in UTF-16, included), when it names none, or when what it names is
// no encoding name (the parser then refuses the declaration).
DeclaredEncoding ReadDeclaredEncoding(std::string_view text) {
    constexpr std::string_view kOpening = "<?xml";
    constexpr std::string_view kEncoding = "encoding";
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (!text.starts_with(kOpening) || text.size() == kOpening.size() || !space(text[kOpening.size()])) return {};
    const std::string_view declaration = text.substr(0, text.find("?>"));
    size_t at = declaration.find(kEncoding);
    if (at == std::string_view::npos) return {};
    at += kEncoding.size();
    auto skipSpaces = [&] {
        while (at < declaration.size() && space(declaration[at]))
            ++at;
    };
    skipSpaces();
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    skipSpaces();
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const size_t start = at + 1;
    const size_t end = declaration.find(declaration[at], start);
    if (end == std::string_view::npos || end == start) return {};
    const std::string_view name = declaration.substr(start, end - start);
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto nameChar = [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; };
    if (!letter(name.front()) || !std::all_of(name.begin(), name.end(), nameChar)) return {};
    return {name, end + 1};
}

// Refuses a document: text emptied, problem the words "declares the encoding "name"" and why.
VError Refuse(VError code, const VString& name, const char* why, VString& text, VString& outProblem) {
    text.Clear();
    outProblem = VString("declares the encoding \"") + name + "\", " + why;
    return code;
}

// Decodes the bytes of a document whose declaration names charSet (not UTF-8) as declared.
VError DecodeDeclared(const uint8* bytes, size_t size, const DeclaredEncoding& declared, const VString& name,
                      CharSet charSet, VString& text, VString& outProblem) {
    const VRefPtr<VToUnicodeConverter> converter =
        VRefPtr<VToUnicodeConverter>::Adopt(VTextConverters::Get()->RetainToUnicodeConverter(charSet));
    if (charSet == VTC_Unknown || !converter->IsValid())
        return Refuse(VE_STREAM_NO_TEXT_CONVERTER, name, "which is not known", text, outProblem);
    // A raise while decoding (memory that ran out) is no fault of the document.
    StErrorContextInstaller errors;
    size_t consumed = 0;
    text.Clear();
    const bool whole = converter->ConvertString(bytes, size, &consumed, text) && consumed == size;
    if (errors.GetLastError() != VE_OK) {
        text.Clear();
        return errors.GetLastError();
    }
    // Read as ASCII, the declaration cannot have named an encoding of 16 or 32 bits (nor EBCDIC): it must read as
    // written.
    const bool asWritten = size_t(text.GetLength()) >= declared.fDeclarationBytes &&
                           std::equal(bytes, bytes + declared.fDeclarationBytes, text.GetCPointer(),
                                      [](uint8 byte, UniChar unit) { return UniChar(byte) == unit; });
    if (!asWritten)
        return Refuse(VE_STREAM_TEXT_CONVERSION_FAILURE, name, "in which its declaration is not written", text,
                      outProblem);
    if (!whole)
        return Refuse(VE_STREAM_TEXT_CONVERSION_FAILURE, name, "of which it holds bytes that are no characters", text,
                      outProblem);
    return VE_OK;
}

} // namespace

VError DecodeXMLText(const void* bytes, size_t size, VString& text, VString& outProblem) {
    outProblem.Clear();
    const auto* begin = static_cast<const uint8*>(bytes);
    const DeclaredEncoding declared = ReadDeclaredEncoding(std::string_view(static_cast<const char*>(bytes), size));
    const VString name(std::string(declared.fName).c_str());
    const CharSet charSet = name.IsEmpty() ? VTC_UTF_8 : VTextConverters::Get()->GetCharSetFromNameOrAlias(name);
    if (charSet != VTC_UTF_8) return DecodeDeclared(begin, size, declared, name, charSet, text, outProblem);
    StErrorContextInstaller errors;
    text.FromBlockWithOptionalBOM(bytes, size, VTC_UTF_8);
    return errors.GetLastError();
}

} // namespace vela
