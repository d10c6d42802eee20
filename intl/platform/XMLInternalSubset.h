#pragma once
// Internal to intl/: the text of a document's internal DTD subset, written anew from the declarations the parser
// library reports, for the DOM to keep and its writer to write.

#include <string>
#include <unordered_set>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class ContentSpecNode;
class DTDAttDef;
class DTDElementDecl;
class DTDEntityDecl;
class DTDGrammar;
class XMLNotationDecl;
XERCES_CPP_NAMESPACE_END

namespace vela {

// The parser library's own text of the internal subset could not be read back: it drops the '%' of a parameter
// entity and the notations of a NOTATION attribute, writes the declarations it ignored (an attribute declared again
// as "b CDATA #REQUIRED \"\""), and quotes values and literals as they are. This one writes each declaration so
// that it reads back to the same declaration: values escaped for their literal, the first declaration of an
// element, attribute or entity only, as XML keeps the first. Declarations come in document order, those a
// parameter entity holds included (its reference is not written: the entity is declared, its declarations follow).
// Where a declaration cannot be written as it was declared, the subset is refused (Refusal) rather than written as
// something else.
class XMLInternalSubset {
public:
    // Each appends the declaration it names; ignored: the parser library ignores it (declared before). grammar: the
    // one being read, which holds every element a content model names; without it, a name is written as the library
    // keeps it, which loses a leading colon.
    void Element(const XERCES_CPP_NAMESPACE::DTDElementDecl& element,
                 const XERCES_CPP_NAMESPACE::DTDGrammar* grammar = nullptr);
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
    // Why Text does not stand for the subset as the document declared it, in words (the first declaration it could
    // not write); empty when it does.
    const std::u16string& Refusal() const noexcept { return fRefusal; }

private:
    // Appends the content model of element as it was declared: false (the subset refused) when it cannot.
    bool _AppendModel(const XERCES_CPP_NAMESPACE::DTDElementDecl& element,
                      const XERCES_CPP_NAMESPACE::DTDGrammar* grammar);
    // Appends the name of the element (or #PCDATA) that leaf, of a content model of element, names; false when it
    // cannot tell which it was.
    bool _AppendName(const XERCES_CPP_NAMESPACE::DTDElementDecl& element,
                     const XERCES_CPP_NAMESPACE::ContentSpecNode& leaf,
                     const XERCES_CPP_NAMESPACE::DTDGrammar* grammar);
    // Refuses the subset, saying why (the first refusal stays).
    void _Refuse(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, const std::u16string& why);

    // Appends text, or a value quoted and escaped for an attribute's default (attribute) or an entity's value.
    void _Append(const XMLCh* text);
    void _AppendValue(const XMLCh* value, bool attribute);
    // A system or public identifier, in the quotes it does not hold.
    void _AppendLiteral(const XMLCh* literal);
    void _AppendExternalID(const XMLCh* publicID, const XMLCh* systemID);

    std::u16string fText;
    std::u16string fRefusal;
    // The elements whose content model was written.
    std::unordered_set<const void*> fElements;
    bool fInAttributes = false;
};

} // namespace vela
