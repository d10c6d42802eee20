#include "intl/platform/XMLInternalSubset.h"

#include <string>
#include <string_view>
#include <vector>

#include <xercesc/framework/XMLNotationDecl.hpp>
#include <xercesc/util/QName.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>
#include <xercesc/validators/DTD/DTDGrammar.hpp>
#include <xercesc/validators/common/ContentSpecNode.hpp>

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

// The kind of a content model's node (a schema's variants of a kind aside).
int KindOf(const ContentSpecNode& node) {
    return node.getType() & 0x0f;
}

bool IsGroup(int kind) {
    return kind == ContentSpecNode::Choice || kind == ContentSpecNode::Sequence;
}

// The mark of a repetition; null for the other kinds.
const char16_t* RepetitionOf(int kind) {
    switch (kind) {
    case ContentSpecNode::ZeroOrOne:
        return u"?";
    case ContentSpecNode::ZeroOrMore:
        return u"*";
    case ContentSpecNode::OneOrMore:
        return u"+";
    default:
        return nullptr;
    }
}

std::u16string_view View(const XMLCh* text) {
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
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

void XMLInternalSubset::Element(const DTDElementDecl& element, const DTDGrammar* grammar) {
    // Declared again, the library passes the first declaration, which stays.
    if (!fElements.insert(&element).second) return;
    const size_t start = fText.size();
    fText += u"<!ELEMENT ";
    _Append(element.getFullName());
    fText += u' ';
    if (!_AppendModel(element, grammar)) {
        fText.resize(start);
        return;
    }
    fText += u'>';
}

void XMLInternalSubset::_Refuse(const DTDElementDecl& element, const std::u16string& why) {
    if (!fRefusal.empty()) return;
    fRefusal = u"the content model of '" + std::u16string(View(element.getFullName())) + u"' " + why +
               u": the document type cannot be written as it was declared";
}

bool XMLInternalSubset::_AppendModel(const DTDElementDecl& element, const DTDGrammar* grammar) {
    // The parser library's own text of a model wrote what it keeps of each name (":" as nothing) and a repeated
    // model alone without the parentheses it needs ("((a)*)?" as "a*?"): neither read back.
    switch (element.getModelType()) {
    case DTDElementDecl::Empty:
        fText += u"EMPTY";
        return true;
    case DTDElementDecl::Any:
        fText += u"ANY";
        return true;
    default:
        break;
    }
    // What is still to write, the next on top: a node as the whole model, as a group in parentheses, as the items of
    // a choice or sequence (a nested one of the same kind giving its items in its place) or as one particle; or a
    // text. Walked with a stack of its own: a sequence of n particles is a chain of n nodes.
    enum class Form { kModel, kGroup, kItems, kParticle, kText };
    struct Part {
        Form fForm;
        const ContentSpecNode* fNode;
        const char16_t* fText;
    };
    std::vector<Part> parts{{Form::kModel, element.getContentSpec(), nullptr}};
    auto write = [&parts](Form form, const ContentSpecNode* node) { parts.push_back({form, node, nullptr}); };
    auto text = [&parts](const char16_t* text) { parts.push_back({Form::kText, nullptr, text}); };
    // A group's child: its items when it is a group of the same kind, else a particle.
    auto item = [&write](const ContentSpecNode* child, int kind) {
        write(child != nullptr && KindOf(*child) == kind ? Form::kItems : Form::kParticle, child);
    };
    while (!parts.empty()) {
        const Part part = parts.back();
        parts.pop_back();
        if (part.fForm == Form::kText) {
            fText += part.fText;
            continue;
        }
        if (part.fNode == nullptr) {
            _Refuse(element, u"lacks a part");
            return false;
        }
        const ContentSpecNode& node = *part.fNode;
        const int kind = KindOf(node);
        const char16_t* repetition = RepetitionOf(kind);
        const ContentSpecNode* first = node.getFirst();
        switch (part.fForm) {
        case Form::kModel:
            // A repeated model is a repeated group: "(a)*", "(a*)?".
            if (repetition != nullptr) text(repetition);
            write(Form::kGroup, repetition != nullptr ? first : &node);
            break;
        case Form::kGroup:
            text(u")");
            write(IsGroup(kind) ? Form::kItems : Form::kParticle, &node);
            text(u"(");
            break;
        case Form::kItems:
            if (const ContentSpecNode* second = node.getSecond()) {
                item(second, kind);
                text(kind == ContentSpecNode::Choice ? u"|" : u",");
            }
            item(first, kind);
            break;
        default: // a particle
            if (kind == ContentSpecNode::Leaf) {
                if (!_AppendName(element, node, grammar)) return false;
            } else if (IsGroup(kind)) {
                write(Form::kGroup, &node);
            } else if (repetition != nullptr) {
                text(repetition);
                write(first != nullptr && KindOf(*first) == ContentSpecNode::Leaf ? Form::kParticle : Form::kGroup,
                      first);
            } else {
                _Refuse(element, u"holds a particle no DTD has");
                return false;
            }
            break;
        }
    }
    return true;
}

bool XMLInternalSubset::_AppendName(const DTDElementDecl& element, const ContentSpecNode& leaf,
                                    const DTDGrammar* grammar) {
    const QName* name = leaf.getElement();
    if (name == nullptr) {
        _Refuse(element, u"names no element");
        return false;
    }
    if (name->getURI() == XMLElementDecl::fgPCDataElemId) {
        fText += u"#PCDATA";
        return true;
    }
    const std::u16string_view prefix = View(name->getPrefix());
    const std::u16string_view local = View(name->getLocalPart());
    if (!prefix.empty()) {
        fText.append(prefix).append(u":").append(local);
        return true;
    }
    // The library keeps a model's names as prefix and local part, which lose a leading colon (":x" is kept as "x",
    // ":" as nothing). The grammar holds every element a model names: it tells which was meant, unless it holds both.
    const std::u16string plain(local);
    const std::u16string colon = u":" + plain;
    auto declared = [grammar](const std::u16string& qualified) {
        return grammar != nullptr &&
               grammar->getElemDecl(0, nullptr, qualified.c_str(), Grammar::TOP_LEVEL_SCOPE) != nullptr;
    };
    const bool colonDeclared = declared(colon);
    if (colonDeclared && !plain.empty() && declared(plain)) {
        _Refuse(element, u"names '" + plain + u"' or '" + colon +
                             u"', both elements of the grammar, which the parser library keeps alike");
        return false;
    }
    fText += colonDeclared || plain.empty() ? colon : plain;
    return true;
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
