// Internal to intl/: the text of an XML document's bytes, in the encoding they are written in.
#pragma once

#include "core/VError.h"

#include <cstddef>

namespace vela {

class VString;

// Decodes the size bytes of an XML document into text: in the encoding of a byte order mark, else in UTF-16 when
// the first characters are, else in the encoding that the XML declaration names (as VString::FromBlockWithOptionalBOM
// with UTF-8 when it names none or UTF-8). A document that cannot be read in the encoding it names is refused: its
// text left empty and nothing raised, the error answered and outProblem saying why in words, naming the encoding
// ("declares the encoding "X", which is not known"): VE_STREAM_NO_TEXT_CONVERTER for an encoding that is not
// known (VTextConverters::GetCharSetFromNameOrAlias), VE_STREAM_TEXT_CONVERSION_FAILURE for a declaration not written
// in it or a byte that is no character of it. Else outProblem is left empty and the last error raised while decoding is
// answered (VE_STRING_ALLOC_FAILED when memory ran out), 0 when none.
VError DecodeXMLText(const void* bytes, size_t size, VString& text, VString& outProblem);

} // namespace vela
