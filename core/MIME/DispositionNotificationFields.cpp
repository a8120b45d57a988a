/*
 * Builds the name and value pairs of a read receipt's report without folding or checking them, so
 * values holding line breaks must be refused before they are written.
 */
#include "MIME/DispositionNotificationFields.h"

namespace zarodido {

std::vector<HeaderField> fields(const DispositionNotification& notification) {
  std::vector<HeaderField> out;
  out.push_back({"Reporting-UA", notification.reportingUA});
  out.push_back({"Final-Recipient", "rfc822;" + notification.finalRecipient});
  if (notification.originalMessageID)
    out.push_back({"Original-Message-ID", notification.originalMessageID->headerForm()});
  out.push_back({"Disposition", "manual-action/MDN-sent-manually; displayed"});
  return out;
}

} // namespace zarodido
