/*
 * Runs one transfer step per identifier concurrently and files each outcome under that
 * identifier's index, so results keep the order of ids whichever request finishes first, while
 * errors that escape a step become the batch's interruption and are not thrown.
 */
#include "Providers/GraphTransferResult.h"

#include "Support/Concurrency/Cancellation.h"

#include <mutex>

namespace zarodido {

TransferBatch runTransferBatch(APIHTTPClient& client, const std::vector<std::string>& ids,
                               const std::function<std::string(const std::string&)>& step,
                               const std::function<MailError(const MailError&)>& recordable) {
  TransferBatch batch;
  batch.results.resize(ids.size());
  std::mutex resultsLock;
  std::vector<std::size_t> indices(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    indices[i] = i;
  try {
    client.concurrentMap(indices, [&](std::size_t index) -> std::optional<bool> {
      std::optional<GraphTransferResult> result;
      try {
        result = GraphTransferResult::moved(ids[index], step(ids[index]));
      } catch (const MailError& error) {
        // Cancellation has to leave the step, since recording it as one message's failure would
        // let the remaining requests go on.
        if (error.errorCase() == MailError::Case::cancelled)
          throw;
        result = GraphTransferResult::failed(recordable ? recordable(error) : error);
      }
      // The lock is taken only after the step has ended, so requests do not wait for one another.
      std::lock_guard guard(resultsLock);
      batch.results[index] = std::move(result);
      return true;
    });
  } catch (const MailError& error) {
    batch.interruption = error;
  } catch (const CancellationError&) {
    batch.interruption = MailError::cancelled();
  } catch (const std::exception& error) {
    batch.interruption = MailError::wrapping(error);
  }
  return batch;
}

} // namespace zarodido
