#include "intl/platform/XMLGrammarGuard.h"

#include "core/VString.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XercesSupport.h"

#include <xercesc/framework/XMLAttDef.hpp>
#include <xercesc/framework/XMLErrorCodes.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/util/QName.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/common/ContentSpecNode.hpp>

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

namespace {

// The leaves of spec (names, #PCDATA), walked with a stack of its own: a sequence of n particles is a chain of n
// nodes.
uint64 CountParticles(const ContentSpecNode* spec) {
    uint64 count = 0;
    std::vector<const ContentSpecNode*> stack;
    if (spec != nullptr) stack.push_back(spec);
    while (!stack.empty()) {
        const ContentSpecNode* node = stack.back();
        stack.pop_back();
        if (node->getFirst() == nullptr && node->getSecond() == nullptr) ++count;
        if (node->getFirst() != nullptr) stack.push_back(node->getFirst());
        if (node->getSecond() != nullptr) stack.push_back(node->getSecond());
    }
    return count;
}

// The values of an enumeration, which the parser library keeps separated by spaces.
uint64 CountValues(const XMLCh* values) {
    if (values == nullptr || *values == 0) return 0;
    uint64 count = 1;
    for (const XMLCh* c = values; *c != 0; ++c)
        if (*c == u' ') ++count;
    return count;
}

// A set of a model's positions, one bit each, in words of 64 bits: every set of one model has as many words.
using Word = uint64;
constexpr size_t kWordBits = 64;

void SetPosition(Word* set, size_t position) {
    set[position / kWordBits] |= Word(1) << (position % kWordBits);
}
void Unite(Word* to, const Word* from, size_t words) {
    for (size_t w = 0; w < words; ++w)
        to[w] |= from[w];
}
// Calls visit with each position of set, in increasing order.
template <class Visit> void ForEachPosition(const Word* set, size_t words, Visit&& visit) {
    for (size_t w = 0; w < words; ++w)
        for (Word bits = set[w]; bits != 0; bits &= bits - 1)
            visit(w * kWordBits + size_t(std::countr_zero(bits)));
}

// The subtrees of a model finished and not yet combined, the last finished on top (depth 0): for each, whether it
// may match nothing, and the positions it may match first and last.
class Summaries {
public:
    explicit Summaries(size_t words) noexcept : fWords(words) {}

    void PushLeaf(size_t position) {
        fSets.resize(fSets.size() + 2 * fWords, 0);
        fNullable.push_back(false);
        SetPosition(First(0), position);
        SetPosition(Last(0), position);
    }
    void Pop() {
        fSets.resize(fSets.size() - 2 * fWords);
        fNullable.pop_back();
    }
    Word* First(size_t depth) { return fSets.data() + (fNullable.size() - 1 - depth) * 2 * fWords; }
    Word* Last(size_t depth) { return First(depth) + fWords; }
    char& Nullable(size_t depth) { return fNullable[fNullable.size() - 1 - depth]; }

private:
    const size_t fWords;
    std::vector<Word> fSets;
    std::vector<char> fNullable;
};

// Builds the automaton of a model of children as the parser library does and counts the library's steps: a name
// compared with another, a word of a set united, cleared or hashed, a position looked at. The positions are the
// particles in document order and the end; a state is a set of the positions that may match the next child, from
// the first ones, each name leading to the positions that may follow those of that name in the state. The count
// stops past its limit.
class AutomatonCounter {
public:
    AutomatonCounter(size_t particles, uint64 stepLimit)
        : fEnd(particles), fWords(particles / kWordBits + 1), fStepLimit(stepLimit), fFollow((particles + 1) * fWords),
          fSummaries(fWords) {
        fNameOf.reserve(particles);
    }

    XMLGrammarGuard::Automaton Count(const ContentSpecNode& spec, size_t stateLimit) {
        if (!_Walk(spec)) return {0, fSteps};
        // The end follows the model's last positions, and is among the first when the model may match nothing.
        std::vector<Word> end(fWords, 0);
        SetPosition(end.data(), fEnd);
        if (!_Link(fSummaries.Last(0), end.data())) return {0, fSteps};
        std::vector<Word> start(fSummaries.First(0), fSummaries.First(0) + fWords);
        if (fSummaries.Nullable(0)) SetPosition(start.data(), fEnd);
        // The library finds each particle's name among the names before it, then the particles of each name.
        if (!_Take(2 * uint64(fEnd) * fNames.size())) return {0, fSteps};
        return {_CountStates(start, stateLimit), fSteps};
    }

private:
    // Counts steps; false past the limit.
    bool _Take(uint64 steps) {
        fSteps += steps;
        return fSteps <= fStepLimit;
    }

    // Each position of from may be followed by each of to: the set to is united with each one's follow set.
    bool _Link(const Word* from, const Word* to) {
        bool within = true;
        ForEachPosition(from, fWords, [&](size_t p) {
            Unite(&fFollow[p * fWords], to, fWords);
            within = _Take(fWords) && within;
        });
        return within;
    }

    void _AddLeaf(const ContentSpecNode& leaf) {
        const QName* element = leaf.getElement();
        const std::u16string_view name(element != nullptr && element->getRawName() != nullptr ? element->getRawName()
                                                                                              : u"");
        fNameOf.push_back(uint32(fNames.emplace(name, fNames.size()).first->second));
        fSummaries.PushLeaf(fNameOf.size() - 1);
    }

    // Combines node with the summaries of its subtrees on top: its only one, or its first (depth 1) and second.
    bool _Combine(const ContentSpecNode& node, bool pair) {
        switch (node.getType() & 0x0f) {
        case ContentSpecNode::ZeroOrOne:
            fSummaries.Nullable(0) = true;
            return true;
        case ContentSpecNode::ZeroOrMore:
            fSummaries.Nullable(0) = true;
            return _Link(fSummaries.Last(0), fSummaries.First(0));
        case ContentSpecNode::OneOrMore:
            return _Link(fSummaries.Last(0), fSummaries.First(0));
        case ContentSpecNode::Sequence:
            if (!pair) return true;
            if (!_Link(fSummaries.Last(1), fSummaries.First(0))) return false;
            if (fSummaries.Nullable(1)) Unite(fSummaries.First(1), fSummaries.First(0), fWords);
            if (!fSummaries.Nullable(0)) std::fill_n(fSummaries.Last(1), fWords, Word(0));
            Unite(fSummaries.Last(1), fSummaries.Last(0), fWords);
            fSummaries.Nullable(1) = fSummaries.Nullable(1) && fSummaries.Nullable(0);
            break;
        default: // a choice
            if (!pair) return true;
            Unite(fSummaries.First(1), fSummaries.First(0), fWords);
            Unite(fSummaries.Last(1), fSummaries.Last(0), fWords);
            fSummaries.Nullable(1) = fSummaries.Nullable(1) || fSummaries.Nullable(0);
            break;
        }
        fSummaries.Pop();
        return true;
    }

    // Walks spec in post-order with a stack of its own (a sequence of n particles is a chain of n nodes), numbering
    // the particles and making their follow sets.
    bool _Walk(const ContentSpecNode& spec) {
        struct Frame {
            const ContentSpecNode* fNode;
            bool fExpanded;
        };
        std::vector<Frame> stack{{&spec, false}};
        while (!stack.empty()) {
            const ContentSpecNode* node = stack.back().fNode;
            const ContentSpecNode* first = node->getFirst();
            const ContentSpecNode* second = node->getSecond();
            if (!stack.back().fExpanded && (first != nullptr || second != nullptr)) {
                stack.back().fExpanded = true;
                if (second != nullptr) stack.push_back({second, false});
                if (first != nullptr) stack.push_back({first, false});
                continue;
            }
            stack.pop_back();
            // The library makes each node's first and last positions.
            if (!_Take(2 * fWords)) return false;
            if (first == nullptr && second == nullptr) {
                if (fNameOf.size() == fEnd) return false; // the caller counted them: cannot happen
                _AddLeaf(*node);
                continue;
            }
            if (!_Combine(*node, first != nullptr && second != nullptr)) return false;
        }
        return true;
    }

    // The states from start, counted up to limit + 1 or as far as the steps allow.
    size_t _CountStates(const std::vector<Word>& start, size_t limit) {
        const size_t words = fWords;
        std::vector<Word> states(start);
        auto at = [&](size_t s) { return states.data() + s * words; };
        auto hash = [&](size_t s) {
            uint64 h = 0;
            for (size_t w = 0; w < words; ++w)
                h = (h ^ at(s)[w]) * 0x9E3779B97F4A7C15ull;
            return size_t(h ^ (h >> 32));
        };
        auto same = [&](size_t a, size_t b) { return std::equal(at(a), at(a) + words, at(b)); };
        std::unordered_set<size_t, decltype(hash), decltype(same)> known(16, hash, same);
        known.insert(0);
        // The positions each name leads to from the state at hand, and the names that lead anywhere.
        std::vector<Word> targets(fNames.size() * words, 0);
        std::vector<char> reached(fNames.size(), 0);
        std::vector<uint32> names;
        size_t count = 1;
        for (size_t s = 0; s < count; ++s) {
            // The library looks at every position for each state, and clears a set for each name.
            if (!_Take(fEnd + 1 + fNames.size() * words)) return count;
            bool within = true;
            ForEachPosition(at(s), words, [&](size_t p) {
                if (p == fEnd) return;
                const uint32 name = fNameOf[p];
                if (reached[name] == 0) names.push_back(name);
                reached[name] = 1;
                Unite(&targets[name * words], &fFollow[p * words], words);
                within = _Take(words) && within;
            });
            if (!within) return count;
            for (uint32 name : names) {
                Word* target = &targets[name * words];
                // Each state reached is hashed and compared with those made.
                if (!_Take(2 * words)) return count;
                states.insert(states.end(), target, target + words);
                if (!known.insert(count).second)
                    states.resize(count * words);
                else if (++count > limit)
                    return count;
                std::fill_n(target, words, Word(0));
                reached[name] = 0;
            }
            names.clear();
        }
        return count;
    }

    // The end's position, the number of particles.
    const size_t fEnd;
    const size_t fWords;
    const uint64 fStepLimit;
    uint64 fSteps = 0;
    // The follow set of each position.
    std::vector<Word> fFollow;
    Summaries fSummaries;
    // The name of each particle, numbered in order of first appearance.
    std::vector<uint32> fNameOf;
    std::unordered_map<std::u16string_view, size_t> fNames;
};

} // namespace

XMLGrammarGuard::Automaton XMLGrammarGuard::CountAutomaton(const ContentSpecNode& spec, size_t particles,
                                                           size_t stateLimit, uint64 stepLimit) {
    return AutomatonCounter(particles, stepLimit).Count(spec, stateLimit);
}

void XMLGrammarGuard::_NextDeclaration() {
    if (!fInAttributes) fMeter.StartDeclaration(kDeclarationBlocks);
}

void XMLGrammarGuard::_Refuse(const DTDElementDecl& element, const std::string& what) {
    const VString message = VString("the grammar's content model of '") + VString(element.getFullName()) +
                            VString("' ") + VString(what.c_str());
    XercesSupport::PushParseError(VE_XML_FATAL_ERROR, message.GetCPointer(), fWhere);
    throw XMLTextBudget::Exceeded{};
}

void XMLGrammarGuard::_ChargeAutomaton(const DTDElementDecl& element, const ContentSpecNode& spec, size_t particles) {
    const size_t states = particles + 1;
    // The count stops where the charge could no longer be paid: the guard's own work stays within what it charges.
    const uint64 remaining = fBudget.Limit() - fBudget.Spent();
    const uint64 affordable =
        remaining < kMaxAutomatonSteps / kStepsPerCharacter ? remaining * kStepsPerCharacter : kMaxAutomatonSteps;
    const Automaton automaton = CountAutomaton(spec, particles, states, affordable);
    if (automaton.fStates > states)
        _Refuse(element,
                "needs an automaton of more than " + std::to_string(states) + " states: it is not deterministic");
    if (automaton.fSteps > kMaxAutomatonSteps)
        _Refuse(element, "needs more than " + std::to_string(kMaxAutomatonSteps) + " steps to build its automaton");
    _SpendSteps(automaton.fSteps);
}

void XMLGrammarGuard::_SpendSteps(uint64 steps) {
    fBudget.Spend((steps + kStepsPerCharacter - 1) / kStepsPerCharacter, fWhere);
}

void XMLGrammarGuard::elementDecl(const DTDElementDecl& element, bool) {
    _NextDeclaration();
    const ContentSpecNode* spec = element.getContentSpec();
    const uint64 particles = CountParticles(spec);
    if (particles > kMaxParticles) _Refuse(element, "holds more than " + std::to_string(kMaxParticles) + " particles");
    if (spec == nullptr || element.getModelType() != DTDElementDecl::Children) {
        // Each name of a mixed model is compared with those before it.
        _SpendSteps((particles * particles - particles) / 2);
        return;
    }
    _ChargeAutomaton(element, *spec, size_t(particles));
}

void XMLGrammarGuard::attDef(const DTDElementDecl&, const DTDAttDef& attribute, bool) {
    const XMLAttDef::AttTypes type = attribute.getType();
    if (type != XMLAttDef::Enumeration && type != XMLAttDef::Notation) return;
    const uint64 values = CountValues(attribute.getEnumeration());
    fBudget.Spend(values * values, fWhere);
}

// An attribute list's definitions are reported one by one, with the spaces between them; its blocks are not counted.
void XMLGrammarGuard::startAttList(const DTDElementDecl&) {
    fInAttributes = true;
    fMeter.EndDeclarations();
}
void XMLGrammarGuard::endAttList(const DTDElementDecl&) {
    fInAttributes = false;
    _NextDeclaration();
}

void XMLGrammarGuard::startIntSubset() {
    _NextDeclaration();
}
void XMLGrammarGuard::startExtSubset() {
    _NextDeclaration();
}
void XMLGrammarGuard::endIntSubset() {
    fMeter.EndDeclarations();
    if (!(fHasExternalSubset && _ReadsExternalSubset())) _GrammarRead();
}
void XMLGrammarGuard::endExtSubset() {
    fMeter.EndDeclarations();
    _GrammarRead();
}
void XMLGrammarGuard::resetDocType() {
    fInAttributes = false;
    fMeter.EndDeclarations();
    fHasExternalSubset = fExternalSubsetUnread = false;
    fExternalSubset.clear();
}

bool XMLGrammarGuard::_ReadsExternalSubset() const noexcept {
    return fScanner != nullptr &&
           (fScanner->getLoadExternalDTD() || fScanner->getValidationScheme() != XMLScanner::Val_Never);
}

void XMLGrammarGuard::_GrammarRead() {
    // A validating parse reports such a reference as invalid already, and reads on.
    if (fScanner == nullptr || fScanner->getValidationScheme() != XMLScanner::Val_Never) return;
    fScanner->setHasNoDTD(true);
    fExternalSubsetUnread = fHasExternalSubset && !_ReadsExternalSubset();
}

const XMLCh* XMLGrammarGuard::Explained(unsigned int errCode, const XMLCh* domain, const XMLCh* text) {
    if (!fExternalSubsetUnread || errCode != XMLErrs::EntityNotFound || text == nullptr ||
        !XMLString::equals(domain, XMLUni::fgXMLErrDomain))
        return text;
    fExplained.assign(text);
    fExplained += u": it may be declared in the external DTD '" + fExternalSubset + u"', which this read does not load";
    return fExplained.c_str();
}

void XMLGrammarGuard::doctypeComment(const XMLCh*) {
    _NextDeclaration();
}
void XMLGrammarGuard::doctypeDecl(const DTDElementDecl&, const XMLCh*, const XMLCh* systemId, bool hasIntSubset,
                                  bool hasExtSubset) {
    fHasExternalSubset = hasExtSubset;
    fExternalSubset = systemId != nullptr ? systemId : u"";
    // Without an internal subset, and with no external one to read, the grammar is whole already.
    if (!hasIntSubset && !(hasExtSubset && _ReadsExternalSubset())) _GrammarRead();
}
void XMLGrammarGuard::doctypePI(const XMLCh*, const XMLCh*) {
    _NextDeclaration();
}
void XMLGrammarGuard::doctypeWhitespace(const XMLCh*, XMLSize_t) {
    _NextDeclaration();
}
void XMLGrammarGuard::entityDecl(const DTDEntityDecl&, bool, bool) {
    _NextDeclaration();
}
void XMLGrammarGuard::notationDecl(const XMLNotationDecl&, bool) {
    _NextDeclaration();
}
void XMLGrammarGuard::TextDecl(const XMLCh*, const XMLCh*) {
    _NextDeclaration();
}

} // namespace vela
