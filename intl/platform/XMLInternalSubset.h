#pragma once
// Internal to intl/: the text of a document's internal DTD subset, written anew from the declarations the parser
// library reports, for the DOM to keep and its writer to write.

#include <string>
#include <unordered_set>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DTDAttDef;
class DTDElementDecl;
class DTDEntityDecl;
class XMLNotationDecl;
XERCES_CPP_NAMESPACE_END

namespace vela {

// The parser library's own text of the internal subset could not be read back: it drops the '%' of a parameter
// entity and the notations of a NOTATION attribute, writes the declarations it ignored (an attribute declared again
// as "b CDATA #REQUIRED \"\""), and quotes values and literals as they are. This one writes each declaration so
// that it reads back to the same declaration: values escaped for their literal, the first declaration of an
// element, attribute or entity only, as XML keeps the first. Declarations come in document order, those a
// parameter entity holds included (its reference is not written: the entity is declared, its declarations follow).
class XMLInternalSubset {
public:
    // Each appends the declaration it names; ignored: the parser library ignores it (declared before).
    void Element(const XERCES_CPP_NAMESPACE::DTDElementDecl& element);
    void StartAttributes(const XERCES_CPP_NAMESPACE::DTDElementDecl& element);
    void Attribute(const XERCES_CPP_NAMESPACE::DTDAttDef& attribute, bool ignored);
    void EndAttributes();
    void Entity(const XERCES_CPP_NAMESPACE::DTDEntityDecl& entity, bool parameter, bool ignored);
    void Notation(const XERCES_CPP_NAMESPACE::XMLNotationDecl& notation, bool ignored);
    void Comment(const XMLCh* text);
    void Instruction(const XMLCh* target, const XMLCh* data);
    void Space(const XMLCh* text, XMLSize_t length);

    // What was appended; null-terminated.
    const std::u16string& Text() const noexcept { return fText; }

private:
    // Appends text, or a value quoted and escaped for an attribute's default (attribute) or an entity's value.
    void _Append(const XMLCh* text);
    void _AppendValue(const XMLCh* value, bool attribute);
    // A system or public identifier, in the quotes it does not hold.
    void _AppendLiteral(const XMLCh* literal);
    void _AppendExternalID(const XMLCh* publicID, const XMLCh* systemID);

    std::u16string fText;
    // The elements whose content model was written.
    std::unordered_set<const void*> fElements;
    bool fInAttributes = false;
};

} // namespace vela
