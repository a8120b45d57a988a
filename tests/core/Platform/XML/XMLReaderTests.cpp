/*
 * Checks that the XML reader reports elements, attributes and text to a handler in document order,
 * and that it refuses malformed, oversized or entity-abusing input with ParseError. A recording
 * handler turns the callbacks into a flat list of strings, which the tests compare whole.
 */
#include "Platform/XML/XMLReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarodido::xml {
namespace {

/// Records the events as one line each: "<name a=v", "text", ">name".
class RecordingHandler : public EventHandler {
public:
  void startElement(std::string_view name, const std::vector<Attribute>& attributes) override {
    std::string line = "<" + std::string(name);
    for (const Attribute& attribute : attributes)
      line += " " + attribute.name + "=" + attribute.value;
    events.push_back(line);
  }
  void characters(std::string_view text) override {
    // Text that follows text is joined to the last line, so the result does not depend on how many
    // pieces the parser delivers. Element lines start with "<" or ">", so the "t:" prefix is
    // enough to recognise text.
    if (!events.empty() && events.back().rfind("t:", 0) == 0)
      events.back() += text;
    else
      events.push_back("t:" + std::string(text));
  }
  void endElement(std::string_view name) override { events.push_back(">" + std::string(name)); }

  std::vector<std::string> events;
};

TEST(XMLReader, ReportsElementsAttributesAndTextInOrder) {
  RecordingHandler handler;
  // The empty element gives both a start and an end event, and the XML declaration gives none.
  parse(R"(<?xml version="1.0"?><a x="1"><b>hi &amp; bye</b><c/></a>)", handler);
  EXPECT_EQ(handler.events,
            (std::vector<std::string>{"<a x=1", "<b", "t:hi & bye", ">b", "<c", ">c", ">a"}));
}

TEST(XMLReader, SmallInternalEntitiesAreExpanded) {
  RecordingHandler handler;
  parse(R"(<!DOCTYPE a [<!ENTITY n "Example">]><a>&n;</a>)", handler);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"<a", "t:Example", ">a"}));
}

// Each entity refers ten times to the one before: l1 stands for 10 copies of l0, l2 for 100, and
// l9 for 1,000,000,000, all from a short document.
std::string billionLaughs() {
  std::string doc = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j)
      doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]><a>&l9;</a>";
}

TEST(XMLReader, HostileAndMalformedDocumentsAreRefused) {
  struct Case {
    const char* name;
    std::string document;
    Limits limits;
  };
  // These limits are changed one at a time; 20 bytes is less than the 26 of the size case, and
  // depth 3 is less than its four nested elements.
  Limits small;
  small.maxBytes = 20;
  Limits shallow;
  shallow.maxDepth = 3;
  std::string manyEntities = "<!DOCTYPE a [";
  // Gives 17 small entities that are declared but not used, so their number is the only unusual
  // thing about the document.
  for (int i = 0; i < 17; ++i)
    manyEntities += "<!ENTITY e" + std::to_string(i) + " \"x\">";
  manyEntities += "]><a/>";
  const std::vector<Case> cases = {
      {"billion laughs", billionLaughs(), Limits{}},
      {"laughs in an attribute",
       [] {
         // The 11 characters replaced are the whole root element, which moves the same expansion
         // from text into an attribute value.
         std::string doc = billionLaughs();
         return doc.replace(doc.find("<a>&l9;</a>"), 11, "<a v=\"&l9;\"/>");
       }(),
       Limits{}},
      {"external entity", R"(<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a>&x;</a>)",
       Limits{}},
      {"external entity never referenced",
       R"(<!DOCTYPE a [<!ENTITY x SYSTEM "https://127.0.0.1/x">]><a/>)", Limits{}},
      {"external parameter entity",
       R"(<!DOCTYPE a [<!ENTITY % p SYSTEM "https://127.0.0.1/p"> %p;]><a/>)", Limits{}},
      {"undefined entity", "<a>&nothere;</a>", Limits{}},
      {"over the size cap", "<a>0123456789012345678</a>", small},
      {"too deep", "<a><b><c><d/></c></b></a>", shallow},
      {"too many entities", manyEntities, Limits{}},
      {"unclosed element", "<a><b></a>", Limits{}},
      {"not XML", "hello", Limits{}},
      {"empty", "", Limits{}},
  };
  for (const Case& c : cases) {
    RecordingHandler handler;
    // A document may produce events before it is refused, so callers must not treat what a handler
    // has received as complete until parse returns.
    EXPECT_THROW(parse(c.document, handler, c.limits), ParseError) << c.name;
  }
}

TEST(XMLReader, HandlerExceptionsPassThrough) {
  struct Throwing : RecordingHandler {
    // Thrown from inside a callback, this must reach the caller of parse; the empty element is
    // enough to trigger it.
    void endElement(std::string_view) override { throw std::runtime_error("stop"); }
  } handler;
  EXPECT_THROW(parse("<a/>", handler), std::runtime_error);
}

} // namespace
} // namespace zarodido::xml
