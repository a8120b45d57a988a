/*
 * Runs a whole document through expat in one call and passes its elements and text to an
 * EventHandler while counting what is delivered. The expat callbacks share one ReadingState that
 * lives on parse's stack. When a limit is passed or the handler throws, the callback stores the
 * reason there and stops the parser; parse throws it once XML_Parse has returned, because an
 * exception must not unwind through expat's C code.
 */
#include "Platform/XML/XMLReader.h"

// The library is built with DTD support; its amplification guard is declared only under this name.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <exception>
#include <memory>

namespace zarodido::xml {

namespace {

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

struct ReadingState {
  XML_Parser parser = nullptr;
  EventHandler* handler = nullptr;
  const Limits* limits = nullptr;
  std::size_t delivered = 0;
  std::size_t depth = 0;
  std::size_t entityDeclarations = 0;
  std::string refusal;
  std::exception_ptr handlerError;

  // Keeps the first reason only; a later refusal never replaces it or a handler's exception.
  // XML_FALSE makes the stop final rather than a pause.
  void refuse(std::string why) {
    if (refusal.empty() && !handlerError)
      refusal = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }
  // Expat may still make some callbacks after XML_StopParser, so the handler callbacks test this
  // first and deliver nothing more.
  bool stopped() const { return !refusal.empty() || handlerError; }
  bool count(std::size_t bytes) {
    // delivered never exceeds the limit, so the subtraction cannot wrap, whereas a sum could
    // overflow. With a limit of 100 and 90 delivered, 10 more bytes pass and 11 are refused.
    if (bytes > limits->maxDeliveredBytes - delivered) {
      refuse("document expands to too much text");
      return false;
    }
    delivered += bytes;
    return true;
  }
};

void XMLCALL onXMLStart(void* context, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<ReadingState*>(context);
  if (state.stopped())
    return;
  // The root element has depth 1, so a maxDepth of 256 accepts 256 nested elements and refuses the
  // next one inside.
  if (++state.depth > state.limits->maxDepth) {
    state.refuse("elements nested too deeply");
    return;
  }
  std::vector<Attribute> list;
  // Expat passes names and values alternately, ended by a null name. Both count towards the
  // delivered bytes, and an element whose attributes pass the limit is not reported at all.
  for (const XML_Char** at = attributes; at && at[0]; at += 2) {
    Attribute attribute{at[0], at[1]};
    if (!state.count(attribute.name.size() + attribute.value.size()))
      return;
    list.push_back(std::move(attribute));
  }
  try {
    state.handler->startElement(name, list);
  } catch (...) {
    state.handlerError = std::current_exception();
    XML_StopParser(state.parser, XML_FALSE);
  }
}

void XMLCALL onXMLEnd(void* context, const XML_Char* name) {
  auto& state = *static_cast<ReadingState*>(context);
  if (state.stopped())
    return;
  --state.depth;
  try {
    state.handler->endElement(name);
  } catch (...) {
    state.handlerError = std::current_exception();
    XML_StopParser(state.parser, XML_FALSE);
  }
}

// The text is not null-terminated, so length alone bounds it. Text from expanded entities arrives
// here too, which is how expansion counts against the limit.
void XMLCALL onXMLText(void* context, const XML_Char* text, int length) {
  auto& state = *static_cast<ReadingState*>(context);
  if (state.stopped() || length <= 0 || !state.count(static_cast<std::size_t>(length)))
    return;
  try {
    state.handler->characters(std::string_view(text, static_cast<std::size_t>(length)));
  } catch (...) {
    state.handlerError = std::current_exception();
    XML_StopParser(state.parser, XML_FALSE);
  }
}

void XMLCALL onXMLEntityDeclaration(void* context, const XML_Char* /*name*/,
                                    int /*isParameterEntity*/, const XML_Char* value,
                                    int /*valueLength*/, const XML_Char* /*base*/,
                                    const XML_Char* systemId, const XML_Char* publicId,
                                    const XML_Char* /*notationName*/) {
  auto& state = *static_cast<ReadingState*>(context);
  if (state.stopped())
    return;
  // An internal entity has a value and no identifiers; anything else is refused at its
  // declaration, even if the document never refers to it.
  if (!value || systemId || publicId) {
    state.refuse("external entity declared");
    return;
  }
  if (++state.entityDeclarations > state.limits->maxEntityDeclarations)
    state.refuse("too many entity declarations");
}

// A reference to an entity the document does not define (or one in an external subset, which
// is never read) must not be passed over silently.
void XMLCALL onXMLSkippedEntity(void* context, const XML_Char* /*name*/,
                                int /*isParameterEntity*/) {
  static_cast<ReadingState*>(context)->refuse("reference to an undefined entity");
}

} // namespace

void parse(std::string_view document, EventHandler& handler, const Limits& limits) {
  if (document.size() > limits.maxBytes)
    throw ParseError("document larger than " + std::to_string(limits.maxBytes) + " bytes");
  // No encoding is imposed, so expat takes it from the document. The unique_ptr frees the parser
  // on every throw below.
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser)
    throw ParseError("XML reader unavailable");
  ReadingState state;
  state.parser = parser.get();
  state.handler = &handler;
  state.limits = &limits;
  XML_SetUserData(parser.get(), &state);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(parser.get(), onXMLStart, onXMLEnd);
  XML_SetCharacterDataHandler(parser.get(), onXMLText);
  XML_SetEntityDeclHandler(parser.get(), onXMLEntityDeclaration);
  XML_SetSkippedEntityHandler(parser.get(), onXMLSkippedEntity);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
  // Expat's own guard against entity amplification, tighter than its defaults.
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 20.0f);
  // The guard applies only once 64 KiB have been processed, expansions included. From there the
  // total may be at most 20 times the document's own bytes: 4 KiB read allow 80 KiB.
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 64 * 1024);
#endif
  // XML_TRUE marks this as the last piece, so a document that ends with open elements is an error.
  const XML_Status status =
      XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
  // A stopped parser also returns an error status, so the stored reasons come first; otherwise a
  // passed limit would be reported as malformed XML.
  if (state.handlerError)
    std::rethrow_exception(state.handlerError);
  if (!state.refusal.empty())
    throw ParseError(state.refusal);
  if (status != XML_STATUS_OK)
    throw ParseError(std::string("malformed XML: ") +
                     XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser.get())));
}

} // namespace zarodido::xml
