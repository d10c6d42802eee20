#pragma once
// Internal to intl/: the bounds on what a document's grammar (its DTD) makes the parser library do.

#include "core/VTypes.h"
#include "intl/platform/XercesSupport.h"

#include <cstddef>
#include <string>

#include <xercesc/validators/DTD/DocTypeHandler.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class ContentSpecNode;
class Locator;
class XMLScanner;
XERCES_CPP_NAMESPACE_END

namespace vela {

// A grammar costs a validating parse work that grows faster than its text. For each content model of children the
// parser builds an automaton whose states are sets of the model's positions (its particles and its end): it looks
// each particle's name up among the model's names, unites the positions that may follow each particle, and for
// each state looks at every position and clears a set for each name (a model of 28 KB took 1.3 s, one of 112 KB
// 38 s, one of 35 particles that is not deterministic seconds). It compares each name of a mixed model with those
// before it as it reads them, and the values of an enumeration with each other. So, as each declaration is
// reported and before the parser builds anything from it:
// - building a model's automaton is counted in the parser's own steps (CountAutomaton: a name compared, a word of a
//   set united, cleared or hashed, a position looked at), and so are the comparisons of a mixed model's names; the
//   steps are charged to the text budget, kStepsPerCharacter to a character (a character handed on costs the bag
//   reader about as long). An enumeration of n values is charged n * n characters;
// - a content model may hold kMaxParticles particles, its automaton as many states as a deterministic model's may
//   have (one per particle, and the start), and building it may take kMaxAutomatonSteps steps, a quarter of the
//   least budget. Every grammar of the W3C's DTD library and of DocBook XML is charged less than that whole: MathML
//   3, the costliest, some 850,000 characters, its largest model (845 particles) 82,000;
// - reading one declaration may take kDeclarationBlocks blocks of the parse's memory (XMLMemoryMeter): a particle
//   takes some five, a name not met before in the model five more (MathML 3's largest model takes 4,300), so at
//   most some 800 names of a mixed model are compared with each other before the declaration is reported. An
//   attribute list's blocks are not counted (its definitions are reported one by one, and a default value may name
//   many entities, each taking blocks).
// Past any, a located fatal error ends the parse. Every reader applies them, whether it validates or not, so that
// one grammar reads alike everywhere. Installed as the scanner's handler of declarations (the DOM parser, which is
// that handler itself, forwards them).
class XMLGrammarGuard : public XERCES_CPP_NAMESPACE::DocTypeHandler {
public:
    static constexpr size_t kMaxParticles = 1024;
    static constexpr uint64 kStepsPerCharacter = 5;
    static constexpr uint64 kMaxAutomatonSteps = kStepsPerCharacter * XMLTextBudget::kMinCharacters / 4;
    static constexpr uint64 kDeclarationBlocks = 8 * kMaxParticles;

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

    // A reference to an entity that the grammar does not declare never vanishes. Not validating, the parser library
    // skips it without a word where the document has an external subset, whether it read it or not; once the whole
    // grammar is read, the scanner is told that nothing more declares entities, so that such a reference is the
    // fatal error of an undeclared entity, as in a document without an external subset. scanner: the parse's.
    void WatchEntityReferences(XERCES_CPP_NAMESPACE::XMLScanner& scanner) noexcept { fScanner = &scanner; }
    // The parser library's message text of its error errCode of domain, or for an undeclared entity where the parse
    // did not read the external subset, that text with where the declaration may lie (valid until the next call).
    const XMLCh* Explained(unsigned int errCode, const XMLCh* domain, const XMLCh* text);

    // The automaton the parser library builds for a model of children: its states, and the steps building it takes.
    struct Automaton {
        size_t fStates;
        uint64 fSteps;
    };
    // The automaton of spec, a model of children of particles particles (at most kMaxParticles): its states counted
    // up to stateLimit + 1 and its steps past stepLimit, whichever comes first.
    static Automaton CountAutomaton(const XERCES_CPP_NAMESPACE::ContentSpecNode& spec, size_t particles,
                                    size_t stateLimit, uint64 stepLimit);

private:
    // The next declaration begins: its blocks are counted from here.
    void _NextDeclaration();
    // The whole grammar is read (WatchEntityReferences).
    void _GrammarRead();
    // Whether the parse reads the document's external subset.
    bool _ReadsExternalSubset() const noexcept;
    // Pushes the fatal error "the grammar's content model of 'element' <what>" and ends the parse.
    [[noreturn]] void _Refuse(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, const std::string& what);
    // Charges steps of the parser library to the budget.
    void _SpendSteps(uint64 steps);
    // Refuses spec past the bounds on its automaton, else charges its steps to the budget.
    void _ChargeAutomaton(const XERCES_CPP_NAMESPACE::DTDElementDecl& element,
                          const XERCES_CPP_NAMESPACE::ContentSpecNode& spec, size_t particles);

    XMLTextBudget& fBudget;
    XMLMemoryMeter& fMeter;
    const XERCES_CPP_NAMESPACE::Locator* const fWhere;
    bool fInAttributes = false;
    XERCES_CPP_NAMESPACE::XMLScanner* fScanner = nullptr;
    // The document's external subset, by its system identifier as written, when it has one; whether it was left
    // unread.
    bool fHasExternalSubset = false;
    bool fExternalSubsetUnread = false;
    std::u16string fExternalSubset;
    std::u16string fExplained;
};

} // namespace vela
