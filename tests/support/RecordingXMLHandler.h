#pragma once

#include "core/VErrorBase.h"
#include "core/VErrorContext.h"
#include "core/VObject.h"
#include "core/VString.h"
#include "intl/VXMLParser.h"
#include "intl/platform/XercesSupport.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vela::test {

// ASCII as it is, other units as \uXXXX: readable in test failures.
inline std::string Utf8(const VString& text) {
    std::string out;
    for (int32 i = 0; i < text.GetLength(); ++i) {
        const UniChar c = text.GetCPointer()[i];
        if (c < 0x80) {
            out += char(c);
        } else {
            char buffer[12];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

// Records every event of the elements it handles, one line each, into a log shared by the whole tree.
// Elements whose name starts with "skip" are refused.
class RecordingHandler : public VObject, public IXMLHandler {
public:
    explicit RecordingHandler(std::vector<std::string>& log) : fLog(log) {}

    IXMLHandler* StartElement(const VString& name) override {
        fLog.push_back("start " + Utf8(name));
        if (name.BeginsWithRawString(VString("skip"))) return nullptr;
        return new RecordingHandler(fLog);
    }
    void EndElement(const VString& name) override { fLog.push_back("end " + Utf8(name)); }
    void SetAttribute(const VString& name, const VString& value) override {
        fLog.push_back("attr " + Utf8(name) + "=" + Utf8(value));
    }
    void SetText(const VString& text) override {
        // Character data may come in pieces: join adjacent ones so the log does not depend on the split.
        if (!fLog.empty() && fLog.back().rfind("text ", 0) == 0)
            fLog.back() += Utf8(text);
        else
            fLog.push_back("text " + Utf8(text));
    }
    void StartStyleSheet() override { fLog.push_back("sheet{"); }
    void SetStyleSheetAttribute(const VString& name, const VString& value) override {
        fLog.push_back("sheet " + Utf8(name) + "=" + Utf8(value));
    }
    void EndStyleSheet() override { fLog.push_back("}sheet"); }

private:
    std::vector<std::string>& fLog;
};

// A local listener that counts the connections it gets while it lives, closing each at once.
class StConnectionCounter {
public:
    StConnectionCounter() {
        fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fSocket, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fSocket, 8), 0);
        EXPECT_EQ(::getsockname(fSocket, reinterpret_cast<sockaddr*>(&address), &size), 0);
        fPort = ntohs(address.sin_port);
        fThread = std::thread([this] {
            for (;;) {
                const int connection = ::accept(fSocket, nullptr, nullptr);
                if (connection < 0) return; // shut down
                ++fConnections;
                ::close(connection);
            }
        });
    }
    ~StConnectionCounter() {
        ::shutdown(fSocket, SHUT_RDWR);
        fThread.join();
        ::close(fSocket);
    }
    int Port() const { return fPort; }
    // Stable once the code that might have connected has returned: a connection is counted before it closes.
    int Connections() const { return fConnections.load(); }

private:
    int fSocket = -1;
    int fPort = 0;
    std::atomic<int> fConnections{0};
    std::thread fThread;
};

// A small document that expands to a great deal of text: one internal entity of entityBytes "x" referenced
// references times as the text of root (before the references: prefix), declared so that it validates.
// inside: the children allowed in root (for other readers' shapes), "#PCDATA" by default.
inline std::string ExpandingEntityDocument(size_t entityBytes, size_t references, const std::string& root = "r",
                                           const std::string& inside = "(#PCDATA)") {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " " + inside +
                      "><!ENTITY big \"" + std::string(entityBytes, 'x') + "\">]><" + root + ">";
    for (size_t i = 0; i < references; ++i)
        xml += "&big;";
    return xml + "</" + root + ">";
}

// A small document whose one attribute expands to a great deal of text: the attribute "a" of root, declared,
// holds references times an internal entity of entityBytes "x".
inline std::string ExpandingAttributeDocument(size_t entityBytes, size_t references, const std::string& root = "r") {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " EMPTY><!ATTLIST " + root +
                      " a CDATA #IMPLIED><!ENTITY big \"" + std::string(entityBytes, 'x') + "\">]><" + root + " a=\"";
    for (size_t i = 0; i < references; ++i)
        xml += "&big;";
    return xml + "\"/>";
}

// A crafted document that asks for far more than a parse may take, with a word of the error that refuses it and
// the most characters a handler may see before.
struct OverExpandingDocument {
    const char* name;
    std::string xml;
    const char* message;
    uint64 handedOn;
};

// 300 KB asking for 300 million characters of text, refused by the text budget once 4 Mi were handed on; 150 KB
// asking for one attribute of 500 million, which the parser builds whole before anyone sees it, refused by the
// memory bound.
inline std::vector<OverExpandingDocument> OverExpandingDocuments() {
    return {{"text", ExpandingEntityDocument(100000, 3000), "characters", uint64(4) * 1024 * 1024},
            {"attribute", ExpandingAttributeDocument(100000, 5000), "memory", 0}};
}

// A document whose grammar declares root with the content model inside, "a" and "b" EMPTY, and root's attribute
// "x" of the given declaration (none when empty); root holds content. Valid when content fits the model.
inline std::string GrammarDocument(const std::string& root, const std::string& model, const std::string& attribute,
                                   const std::string& content) {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " " + model +
                      "><!ELEMENT a EMPTY><!ELEMENT b EMPTY>";
    if (!attribute.empty()) xml += "<!ATTLIST " + root + " x " + attribute + ">";
    return xml + "]><" + root + ">" + content + "</" + root + ">";
}

// count items "prefix<i>suffix" (i from 0; without numbers when numbered is false), separated by separator.
inline std::string Items(size_t count, const std::string& prefix, const std::string& suffix,
                         const std::string& separator, bool numbered = true) {
    std::string items;
    for (size_t i = 0; i < count; ++i)
        items += (i == 0 ? "" : separator) + prefix + (numbered ? std::to_string(i) : "") + suffix;
    return items;
}

// Small documents whose grammar asks a validating parser for far more work than their size, each valid: a model of
// many particles (the automaton's work grows with their square and more), a mixed model of many names (each
// checked against those before it as it is read), an attribute of many values (checked against each other), many
// models each within bounds, and a model whose automaton doubles with each particle. Every reader refuses them.
struct CostlyGrammarDocument {
    const char* name;
    std::string xml;
};

inline std::vector<CostlyGrammarDocument> CostlyGrammarDocuments(const std::string& root = "r") {
    std::string many = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " ANY>";
    for (int i = 0; i < 100; ++i)
        many += "<!ELEMENT m" + std::to_string(i) + " (" + Items(256, "a", "?", ",", false) + ")>";
    many += "<!ELEMENT a EMPTY>]><" + root + "/>";
    return {
        {"particles", GrammarDocument(root, "(" + Items(1000, "a", "?", ",", false) + ")", "", "<a/>")},
        {"mixed", GrammarDocument(root, "(#PCDATA|" + Items(2000, "n", "", "|") + ")*", "", "")},
        {"values", GrammarDocument(root, "EMPTY", "(" + Items(3000, "v", "", "|") + ") #IMPLIED", "")},
        {"models", many},
        {"automaton", GrammarDocument(root, "((a|b)*,a," + Items(16, "(a|b)", "", ",", false) + ")", "",
                                      Items(17, "<a/>", "", "", false))},
    };
}

// A document whose grammar is as large as reading takes: a model of 256 particles, a mixed model of 200 names
// (declared), and an attribute of 256 values.
inline std::string LargestGrammarDocument(const std::string& root = "r") {
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " (" +
                      Items(255, "a", "?", ",", false) + ",m?)><!ELEMENT a EMPTY><!ELEMENT m (#PCDATA|" +
                      Items(200, "n", "", "|") + ")*>" + Items(200, "<!ELEMENT n", " EMPTY>", "") + "<!ATTLIST " +
                      root + " x (" + Items(256, "v", "", "|") + ") #IMPLIED>]>";
    return xml + "<" + root + " x=\"v255\"><a/><a/><m>t<n7/></m></" + root + ">";
}

// A small document with something of every kind the parser builds: a grammar with defaulted attributes and an
// entity, namespaces, prefixed attributes, a comment, an instruction, character references and a CDATA section.
inline std::string DocumentOfEveryKind() {
    return "<?xml version=\"1.0\"?><!DOCTYPE p:r [<!ELEMENT p:r ANY><!ATTLIST p:r p:a CDATA \"d\" id ID "
           "#IMPLIED><!ENTITY e \"text &#65;\">]><p:r xmlns:p=\"urn:p\" id=\"x\"><!-- c --><?pi data?>"
           "<s q:b=\"&e;\" xmlns:q=\"urn:q\">&e;<![CDATA[<x>]]></s><t/></p:r>";
}

// A small document whose grammar speaks of many attributes of one element, which the document then repeats:
// attributes attributes of "e" declared as kind ("#REQUIRED": each element lacks each of them, an error where
// validation runs; "\"\"": each element gets each of them from the grammar, empty, with or without validation),
// and elements of them inside root; root and "e" are declared too (ANY and EMPTY).
inline std::string RepeatedAttributeDeclarationsDocument(const std::string& kind, size_t attributes, size_t elements,
                                                         const std::string& root = "r") {
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE " + root + " [<!ELEMENT " + root + " ANY><!ELEMENT e EMPTY><!ATTLIST e";
    for (size_t i = 0; i < attributes; ++i)
        xml += " a" + std::to_string(i) + " CDATA " + kind;
    xml += ">]><" + root + ">";
    for (size_t i = 0; i < elements; ++i)
        xml += "<e/>";
    return xml + "</" + root + ">";
}

// The attributes the XML parses went through while work ran, as the parses counted them (test builds with
// VELA_TEST_SEAMS; 0 without).
template <class Work> uint64 ParseAttributeWork(Work&& work) {
    XMLTextBudget::sAttributeWork = 0;
    work();
    return XMLTextBudget::sAttributeWork.load();
}

// Whether the last error of context is the fatal XML error, on line 1 past its first column, with word in its
// message: where a one-line document was stopped.
inline ::testing::AssertionResult EndsWithLocatedFatalError(const VErrorContext& context, const std::string& word) {
    const auto& errors = context.GetErrors();
    if (errors.empty()) return ::testing::AssertionFailure() << "no error";
    const VErrorBase& last = *errors.back();
    const VJSONObject* parameters = last.GetParameters();
    VString message;
    parameters->GetProperty(VString("message")).GetString(message);
    if (last.GetError() != VE_XML_FATAL_ERROR || parameters->GetProperty(VString("line")).GetNumber() != 1 ||
        parameters->GetProperty(VString("column")).GetNumber() <= 1 || Utf8(message).find(word) == std::string::npos)
        return ::testing::AssertionFailure() << "the last error: " << Utf8(message);
    return ::testing::AssertionSuccess();
}

// The most memory an XML parse held at once while work ran, as the parses' own meters counted it (test builds
// with VELA_TEST_SEAMS; 0 without).
template <class Work> uint64 ParseMemoryPeak(Work&& work) {
    XMLMemoryMeter::sHighestPeak = 0;
    work();
    return XMLMemoryMeter::sHighestPeak.load();
}

// The bound on a parse's memory that the tests hold the parser to for the small crafted documents: the least
// bound any document has (4 Mi characters of text budget, 32 bytes each).
constexpr uint64 kSmallDocumentParseMemory = uint64(128) << 20;

// Counts the attributes and the characters of text and attribute values it is given, in its whole subtree.
class CountingXMLHandler : public VObject, public IXMLHandler {
public:
    IXMLHandler* StartElement(const VString&) override {
        Retain();
        return this;
    }
    void SetAttribute(const VString&, const VString& value) override {
        ++fAttributes;
        fCharacters += uint64(value.GetLength());
    }
    void SetText(const VString& text) override { fCharacters += uint64(text.GetLength()); }

    uint64 fCharacters = 0;
    uint64 fAttributes = 0;
};

} // namespace vela::test
