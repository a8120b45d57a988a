/*
 * Builds each connection as a new socket transport inside a buffered stream: endpoint details and
 * extra trust anchors go to the transport, time-outs to the stream.
 */
#include "Net/NWByteStreamFactory.h"

#include "Net/BufferedByteStream.h"
#include "Net/SocketTLSTransport.h"

namespace zarodido {

std::unique_ptr<ByteStream>
NWByteStreamFactory::makeStream(const ServerEndpoint& endpoint,
                                const ConnectionTimeouts& timeouts) const {
  auto transport = std::make_shared<SocketTLSTransport>(endpoint.host, endpoint.port,
                                                        endpoint.security, testRoots);
  return std::make_unique<BufferedByteStream>(std::move(transport), timeouts);
}

} // namespace zarodido
