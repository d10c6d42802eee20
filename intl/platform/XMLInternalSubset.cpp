#include "intl/platform/XMLInternalSubset.h"

#include <string>

#include <xercesc/framework/XMLNotationDecl.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

namespace {

// The keyword of an attribute type; null for the enumerations, written by their values, and the types only
// schemas have.
const char16_t* TypeKeyword(XMLAttDef::AttTypes type) {
    // In the order of the library's types, from CDATA (0) to NOTATION.
    static constexpr const char16_t* kKeywords[] = {u"CDATA",    u"ID",      u"IDREF",    u"IDREFS",  u"ENTITY",
                                                    u"ENTITIES", u"NMTOKEN", u"NMTOKENS", u"NOTATION"};
    static_assert(XMLAttDef::CData == 0 && XMLAttDef::Notation == 8);
    return type >= XMLAttDef::CData && type <= XMLAttDef::Notation ? kKeywords[type] : nullptr;
}

} // namespace

void XMLInternalSubset::_Append(const XMLCh* text) {
    if (text != nullptr) fText += text;
}

void XMLInternalSubset::_AppendValue(const XMLCh* value, bool attribute) {
    // In a default value '<' and '&' are markup; an entity's value expands character references but keeps entity
    // references as they are, so that its '&' and '%' are written as characters. The white space that reading
    // would change (in an attribute's value) or the carriage return (in both) goes as a reference too.
    auto escaped = [attribute](XMLCh c) {
        switch (c) {
        case u'"':
        case u'&':
        case u'\r':
            return true;
        case u'<':
        case u'\t':
        case u'\n':
            return attribute;
        case u'%':
            return !attribute;
        default:
            return false;
        }
    };
    fText += u'"';
    for (const XMLCh* c = value; c != nullptr && *c != 0; ++c) {
        if (!escaped(*c)) {
            fText += *c;
            continue;
        }
        const std::string code = std::to_string(unsigned(*c));
        fText += u"&#";
        fText.append(code.begin(), code.end());
        fText += u';';
    }
    fText += u'"';
}

void XMLInternalSubset::_AppendLiteral(const XMLCh* literal) {
    // A literal holds no reference: it is quoted by the quote it does not hold (a public identifier never holds '"').
    const std::u16string_view text(literal != nullptr ? literal : u"");
    const char16_t quote = text.find(u'"') == std::u16string_view::npos ? u'"' : u'\'';
    fText += quote;
    fText += text;
    fText += quote;
}

void XMLInternalSubset::_AppendExternalID(const XMLCh* publicID, const XMLCh* systemID) {
    if (publicID != nullptr && *publicID != 0) {
        fText += u" PUBLIC ";
        _AppendLiteral(publicID);
        // A notation may name a public identifier alone.
        if (systemID == nullptr) return;
        fText += u' ';
    } else {
        fText += u" SYSTEM ";
    }
    _AppendLiteral(systemID);
}

void XMLInternalSubset::Element(const DTDElementDecl& element) {
    // Declared again, the library passes the first declaration, which stays.
    if (!fElements.insert(&element).second) return;
    fText += u"<!ELEMENT ";
    _Append(element.getFullName());
    fText += u' ';
    _Append(element.getFormattedContentModel());
    fText += u'>';
}

void XMLInternalSubset::StartAttributes(const DTDElementDecl& element) {
    fInAttributes = true;
    fText += u"<!ATTLIST ";
    _Append(element.getFullName());
}

void XMLInternalSubset::Attribute(const DTDAttDef& attribute, bool ignored) {
    if (ignored) return;
    const XMLAttDef::AttTypes type = attribute.getType();
    const char16_t* keyword = TypeKeyword(type);
    if (keyword == nullptr && type != XMLAttDef::Enumeration) return;
    fText += u' ';
    _Append(attribute.getFullName());
    fText += u' ';
    if (keyword != nullptr) fText += keyword;
    if (type == XMLAttDef::Notation || type == XMLAttDef::Enumeration) {
        // The library keeps the values separated by spaces.
        std::u16string values(attribute.getEnumeration() != nullptr ? attribute.getEnumeration() : u"");
        for (char16_t& c : values)
            if (c == u' ') c = u'|';
        fText += type == XMLAttDef::Notation ? u" (" : u"(";
        fText += values;
        fText += u')';
    }
    switch (attribute.getDefaultType()) {
    case XMLAttDef::Required:
        fText += u" #REQUIRED";
        return;
    case XMLAttDef::Implied:
        fText += u" #IMPLIED";
        return;
    case XMLAttDef::Fixed:
        fText += u" #FIXED";
        break;
    default:
        break;
    }
    fText += u' ';
    _AppendValue(attribute.getValue(), true);
}

void XMLInternalSubset::EndAttributes() {
    fInAttributes = false;
    fText += u'>';
}

void XMLInternalSubset::Entity(const DTDEntityDecl& entity, bool parameter, bool ignored) {
    if (ignored) return;
    fText += parameter ? u"<!ENTITY % " : u"<!ENTITY ";
    _Append(entity.getName());
    if (entity.isExternal()) {
        _AppendExternalID(entity.getPublicId(), entity.getSystemId());
        if (entity.isUnparsed()) {
            fText += u" NDATA ";
            _Append(entity.getNotationName());
        }
    } else {
        fText += u' ';
        _AppendValue(entity.getValue(), false);
    }
    fText += u'>';
}

void XMLInternalSubset::Notation(const XMLNotationDecl& notation, bool ignored) {
    if (ignored) return;
    fText += u"<!NOTATION ";
    _Append(notation.getName());
    _AppendExternalID(notation.getPublicId(), notation.getSystemId());
    fText += u'>';
}

void XMLInternalSubset::Comment(const XMLCh* text) {
    fText += u"<!--";
    _Append(text);
    fText += u"-->";
}

void XMLInternalSubset::Instruction(const XMLCh* target, const XMLCh* data) {
    fText += u"<?";
    _Append(target);
    if (data != nullptr && *data != 0) {
        fText += u' ';
        fText += data;
    }
    fText += u"?>";
}

void XMLInternalSubset::Space(const XMLCh* text, XMLSize_t length) {
    // Inside an attribute list each definition writes its own space before it.
    if (text != nullptr && !fInAttributes) fText.append(text, length);
}

} // namespace vela
