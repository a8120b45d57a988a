#pragma once

#include "Contracts/ByteStream.h"

#include <string>
#include <vector>

namespace zarodido {

/// The system's ByteStreamFactory: a BufferedByteStream over a SocketTLSTransport, TLS from the
/// first byte for implicitTLS endpoints, plain until the session's STARTTLS for startTLS ones.
class NWByteStreamFactory final : public ByteStreamFactory {
public:
  /// Extra trust anchors (PEM texts, each may hold several certificates). Empty, as the app leaves
  /// it, means the system trust store; otherwise these anchors only are trusted.
  std::vector<std::string> testRoots;

  std::unique_ptr<ByteStream> makeStream(const ServerEndpoint& endpoint,
                                         const ConnectionTimeouts& timeouts) const override;
};

} // namespace zarodido
