#pragma once
// Internal to intl/: the bounds on what a document's grammar (its DTD) makes the parser library do.

#include "core/VTypes.h"

#include <cstddef>

#include <xercesc/validators/DTD/DocTypeHandler.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class ContentSpecNode;
class Locator;
XERCES_CPP_NAMESPACE_END

namespace vela {

class XMLMemoryMeter;
class XMLTextBudget;

// A grammar costs a validating parse work that grows faster than its text: the parser builds an automaton for each
// content model of children, whose states are sets of the model's particles, and looks at each state for each
// particle (a model of 28 KB took 1.3 s, one of 112 KB 38 s, one of 35 particles that is not deterministic
// seconds); it checks the values of an enumeration against each other, and each name of a mixed model against those
// before it as it reads them. So, as each declaration is reported and before the parser builds anything from it:
// - a content model or an enumeration of n particles or values is charged n * n characters to the text budget;
// - a content model may hold kMaxParticles particles, and its automaton as many states as a deterministic model's
//   may have (one per particle, and the start);
// - reading one declaration may take kDeclarationBlocks blocks of the parse's memory (XMLMemoryMeter): each name
//   of a model takes six or more, so at most some 1,400 are checked against each other before the declaration is
//   reported. An attribute list's blocks are not counted (its definitions are reported one by one, and a default
//   value may name many entities, each taking blocks).
// Past any, a located fatal error ends the parse. Every reader applies them, whether it validates or not, so that
// one grammar reads alike everywhere. Installed as the scanner's handler of declarations (the DOM parser, which is
// that handler itself, forwards them).
class XMLGrammarGuard : public XERCES_CPP_NAMESPACE::DocTypeHandler {
public:
    static constexpr size_t kMaxParticles = 256;
    static constexpr uint64 kDeclarationBlocks = 32 * kMaxParticles;

    // where (may be null) locates the errors.
    XMLGrammarGuard(XMLTextBudget& budget, XMLMemoryMeter& meter, const XERCES_CPP_NAMESPACE::Locator* where) noexcept
        : fBudget(budget), fMeter(meter), fWhere(where) {}

    void attDef(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, const XERCES_CPP_NAMESPACE::DTDAttDef& attribute,
                bool ignoring) override;
    void doctypeComment(const XMLCh* comment) override;
    void doctypeDecl(const XERCES_CPP_NAMESPACE::DTDElementDecl& root, const XMLCh* publicId, const XMLCh* systemId,
                     bool hasIntSubset, bool hasExtSubset) override;
    void doctypePI(const XMLCh* target, const XMLCh* data) override;
    void doctypeWhitespace(const XMLCh* chars, XMLSize_t length) override;
    void elementDecl(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, bool isIgnored) override;
    void endAttList(const XERCES_CPP_NAMESPACE::DTDElementDecl& element) override;
    void endIntSubset() override;
    void endExtSubset() override;
    void entityDecl(const XERCES_CPP_NAMESPACE::DTDEntityDecl& entity, bool isPEDecl, bool isIgnored) override;
    void resetDocType() override;
    void notationDecl(const XERCES_CPP_NAMESPACE::XMLNotationDecl& notation, bool isIgnored) override;
    void startAttList(const XERCES_CPP_NAMESPACE::DTDElementDecl& element) override;
    void startIntSubset() override;
    void startExtSubset() override;
    void TextDecl(const XMLCh* version, const XMLCh* encoding) override;

    // The states of the automaton the parser would build for spec, a model of children of at most kMaxParticles
    // particles, counted up to limit + 1.
    static size_t AutomatonStates(const XERCES_CPP_NAMESPACE::ContentSpecNode& spec, size_t limit);

private:
    // The next declaration begins: its blocks are counted from here.
    void _NextDeclaration();
    // Pushes the fatal error "the grammar's content model of 'element' <what>" and ends the parse.
    [[noreturn]] void _Refuse(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, const char* what);

    XMLTextBudget& fBudget;
    XMLMemoryMeter& fMeter;
    const XERCES_CPP_NAMESPACE::Locator* const fWhere;
    bool fInAttributes = false;
};

} // namespace vela
