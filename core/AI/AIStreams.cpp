#include "AI/AIStreams.h"
#include "AI/AIStreamStep.h"

#include "Contracts/MailError.h"
#include "Platform/HTTP/HTTPClient.h"
#include "Support/Concurrency/Cancellation.h"
#include "Support/Concurrency/TaskHandle.h"

namespace zarodido {

std::ostream& operator<<(std::ostream& out, const AIStreamStep& step) {
  switch (step.kind) {
  case AIStreamStep::Kind::piece:
    out << "piece(\"" << step.text << "\"";
    for (const char16_t half : {step.leadingHalf, step.trailingHalf})
      if (half != 0)
        out << ", U+" << std::hex << std::uppercase << static_cast<unsigned>(half) << std::dec
            << std::nouppercase;
    return out << ")";
  case AIStreamStep::Kind::finished:
    return out << "finished";
  case AIStreamStep::Kind::skip:
    return out << "skip";
  }
  return out;
}

AITextStream AIStreams::make(Body body) {
  return makeProducerStream<std::string>(
      ChannelBuffering::joined(),
      [body = std::move(body)](const ChannelSender<std::string>& sender) {
        // The task's thread ends right after the stream does: what the TLS library keeps for it
        // (random generator, error state) goes before the consumer sees the end.
        struct ThreadRelease {
          ~ThreadRelease() { http::releaseThreadResources(); }
        } release;
        try {
          body([&sender](std::string text) { sender.yield(std::move(text)); });
        } catch (...) {
          MailError error = MailError::wrapping(std::current_exception());
          if (isCancelled())
            return; // the consumer went away: the stream ends without an error
          throw error;
        }
      });
}

} // namespace zarodido
