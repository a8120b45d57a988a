#pragma once

#include "Contracts/MailError.h"
#include "Providers/APIHTTPClient.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarodido {

/// The outcome of one message's move or copy request in a batch sent one message at a time.
class GraphTransferResult {
public:
  struct Moved {
    std::string sourceID;
    std::string resultingID;
  };
  struct Failed {
    MailError error;
  };

  static GraphTransferResult moved(std::string sourceID, std::string resultingID) {
    return GraphTransferResult(Moved{std::move(sourceID), std::move(resultingID)});
  }
  static GraphTransferResult failed(MailError error) {
    return GraphTransferResult(Failed{std::move(error)});
  }

  const Moved* asMoved() const { return std::get_if<Moved>(&payload_); }
  const Failed* asFailed() const { return std::get_if<Failed>(&payload_); }

private:
  explicit GraphTransferResult(std::variant<Moved, Failed> payload) : payload_(std::move(payload)) {}
  std::variant<Moved, Failed> payload_;
};

/// The results of a batch, in the order of the identifiers, and what cut it short.
struct TransferBatch {
  /// One per identifier whose request ended; absent for those not started or still running when
  /// the batch was interrupted.
  std::vector<std::optional<GraphTransferResult>> results;
  /// The failure that ended the batch early (a cancellation, or an error the step did not
  /// record); absent when every request ran.
  std::optional<MailError> interruption;
};

/// Runs step for every identifier with the client's concurrency. step returns the message's
/// identifier after the transfer, or throws: a MailError other than cancelled is recorded as the
/// message's failure (after recordable, which may replace it) and the batch goes on; cancellation
/// or any other error stops the batch and becomes its interruption, results gathered so far kept,
/// so that transfers the provider already made are never reported as failed.
TransferBatch runTransferBatch(APIHTTPClient& client, const std::vector<std::string>& ids,
                               const std::function<std::string(const std::string&)>& step,
                               const std::function<MailError(const MailError&)>& recordable = {});

} // namespace zarodido
