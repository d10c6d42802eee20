#include "intl/platform/XMLGrammarGuard.h"

#include "core/VString.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XercesSupport.h"

#include <xercesc/framework/XMLAttDef.hpp>
#include <xercesc/util/QName.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>
#include <xercesc/validators/common/ContentSpecNode.hpp>

#include <bitset>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vela {

using namespace XERCES_CPP_NAMESPACE;

namespace {

// The particles of a model, one bit each.
using Particles = std::bitset<XMLGrammarGuard::kMaxParticles>;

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

// What a subtree of a model may match, as the positions of its particles.
struct Summary {
    bool fNullable = false;
    Particles fFirst;
    Particles fLast;
};

// Each particle of from may be followed by each of to.
void Link(const Particles& from, const Particles& to, std::vector<Particles>& follow) {
    for (size_t p = 0; p < follow.size(); ++p)
        if (from.test(p)) follow[p] |= to;
}

} // namespace

size_t XMLGrammarGuard::AutomatonStates(const ContentSpecNode& spec, size_t limit) {
    // The particles in the order the walk finds them: their names, and the particles that may follow each.
    std::vector<std::u16string_view> names;
    std::vector<Particles> follow;
    // Post-order with a stack of its own; done holds the summaries of the subtrees finished and not yet combined.
    struct Frame {
        const ContentSpecNode* fNode;
        bool fExpanded;
    };
    std::vector<Frame> stack{{&spec, false}};
    std::vector<Summary> done;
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
        if (first == nullptr && second == nullptr) {
            if (names.size() == kMaxParticles) return limit + 1; // the caller counted them: cannot happen
            const QName* element = node->getElement();
            names.emplace_back(element != nullptr && element->getRawName() != nullptr ? element->getRawName() : u"");
            follow.emplace_back();
            Summary leaf;
            leaf.fFirst.set(names.size() - 1);
            leaf.fLast = leaf.fFirst;
            done.push_back(leaf);
            continue;
        }
        Summary right;
        const bool pair = first != nullptr && second != nullptr;
        if (pair) {
            right = done.back();
            done.pop_back();
        }
        Summary result = done.back();
        done.pop_back();
        switch (node->getType() & 0x0f) {
        case ContentSpecNode::ZeroOrOne:
            result.fNullable = true;
            break;
        case ContentSpecNode::ZeroOrMore:
            result.fNullable = true;
            Link(result.fLast, result.fFirst, follow);
            break;
        case ContentSpecNode::OneOrMore:
            Link(result.fLast, result.fFirst, follow);
            break;
        case ContentSpecNode::Sequence:
            if (!pair) break;
            Link(result.fLast, right.fFirst, follow);
            if (result.fNullable) result.fFirst |= right.fFirst;
            result.fLast = right.fNullable ? result.fLast | right.fLast : right.fLast;
            result.fNullable = result.fNullable && right.fNullable;
            break;
        default: // a choice
            if (!pair) break;
            result.fFirst |= right.fFirst;
            result.fLast |= right.fLast;
            result.fNullable = result.fNullable || right.fNullable;
            break;
        }
        done.push_back(result);
    }

    // The states are the sets of particles that may match the next child: from the first, each name leads to the
    // particles that may follow those of that name.
    std::unordered_map<std::u16string_view, size_t> ids;
    std::vector<size_t> nameOf(names.size());
    for (size_t p = 0; p < names.size(); ++p)
        nameOf[p] = ids.emplace(names[p], ids.size()).first->second;
    std::vector<Particles> targets(ids.size());
    std::vector<size_t> touched;
    std::vector<Particles> states{done.back().fFirst};
    std::unordered_set<Particles> known{states.front()};
    for (size_t s = 0; s < states.size(); ++s) {
        const Particles state = states[s];
        for (size_t p = 0; p < names.size(); ++p) {
            if (!state.test(p) || follow[p].none()) continue;
            if (targets[nameOf[p]].none()) touched.push_back(nameOf[p]);
            targets[nameOf[p]] |= follow[p];
        }
        for (size_t id : touched) {
            if (known.insert(targets[id]).second) {
                states.push_back(targets[id]);
                if (states.size() > limit) return states.size();
            }
            targets[id].reset();
        }
        touched.clear();
    }
    return states.size();
}

void XMLGrammarGuard::_NextDeclaration() {
    if (!fInAttributes) fMeter.StartDeclaration(kDeclarationBlocks);
}

void XMLGrammarGuard::_Refuse(const DTDElementDecl& element, const char* what) {
    const VString message =
        VString("the grammar's content model of '") + VString(element.getFullName()) + VString("' ") + VString(what);
    XercesSupport::PushParseError(VE_XML_FATAL_ERROR, message.GetCPointer(), fWhere);
    throw XMLTextBudget::Exceeded{};
}

void XMLGrammarGuard::elementDecl(const DTDElementDecl& element, bool) {
    _NextDeclaration();
    const ContentSpecNode* spec = element.getContentSpec();
    const uint64 particles = CountParticles(spec);
    if (particles > kMaxParticles) {
        const std::string what = "holds more than " + std::to_string(kMaxParticles) + " particles";
        _Refuse(element, what.c_str());
    }
    fBudget.Spend(particles * particles, fWhere);
    if (spec == nullptr || element.getModelType() != DTDElementDecl::Children) return;
    const size_t bound = size_t(particles) + 1;
    if (AutomatonStates(*spec, bound) > bound) {
        const std::string what =
            "needs an automaton of more than " + std::to_string(bound) + " states: it is not deterministic";
        _Refuse(element, what.c_str());
    }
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
}
void XMLGrammarGuard::endExtSubset() {
    fMeter.EndDeclarations();
}
void XMLGrammarGuard::resetDocType() {
    fInAttributes = false;
    fMeter.EndDeclarations();
}

void XMLGrammarGuard::doctypeComment(const XMLCh*) {
    _NextDeclaration();
}
void XMLGrammarGuard::doctypeDecl(const DTDElementDecl&, const XMLCh*, const XMLCh*, bool, bool) {}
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
