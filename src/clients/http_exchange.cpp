#include "clients/http_exchange.h"

#include "common/errors.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

namespace orvane {

namespace {

// Qt flags 4xx/5xx answers as reply errors too; with a status those are answers, not
// transport failures. Connection-level errors (below 100) and a broken protocol stay failures
// even after a status arrived: the body was cut off.
bool isTransportFailure(QNetworkReply::NetworkError e) {
  return int(e) < 100 || e == QNetworkReply::ProtocolFailure;
}

// Aborts a whole-body reply once its announced or received size passes the cap: a hostile
// peer must not make the app buffer without bound. Disconnects when the waiting frame ends.
class BodyCap {
 public:
  explicit BodyCap(QNetworkReply* reply) : m_reply(reply) {
    m_header = QObject::connect(reply, &QNetworkReply::metaDataChanged, [this] { check(); });
    m_data = QObject::connect(reply, &QNetworkReply::readyRead, [this] { check(); });
  }
  ~BodyCap() {
    QObject::disconnect(m_header);
    QObject::disconnect(m_data);
  }
  BodyCap(const BodyCap&) = delete;
  BodyCap& operator=(const BodyCap&) = delete;

  bool exceeded() const { return m_exceeded; }

 private:
  void check() {
    if (m_exceeded) return;
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (m_reply->bytesAvailable() <= kMaxReplyBodyBytes &&
        !(announced.isValid() && announced.toLongLong() > kMaxReplyBodyBytes))
      return;
    m_exceeded = true;
    // Not from inside the reply's own signal: abort() finishes it and resumes the waiter.
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
  }

  QNetworkReply* m_reply;
  bool m_exceeded = false;
  QMetaObject::Connection m_header;
  QMetaObject::Connection m_data;
};

}  // namespace

StalledError::StalledError(Millis idleLimit)
    : NetworkError(QStringLiteral("no data for %1 s").arg(secondsText(idleLimit))), m_idleLimit(idleLimit) {}

QString secondsText(Millis limit) {
  const qint64 ms = limit.count();
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

bool endedByTransferTimeout(const QNetworkReply& reply) {
  const auto error = reply.error();
  // Qt aborts the reply itself when the transfer time-out passes.
  return reply.request().transferTimeout() > 0 &&
         (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError);
}

std::optional<int> replyStatus(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  return status.toInt();
}

void throwIfTransportError(const QNetworkReply& reply) {
  const auto error = reply.error();
  if (error == QNetworkReply::NoError) return;
  const auto status = replyStatus(reply);
  if (status && !isTransportFailure(error)) return;
  throw NetworkError(reply.errorString(), error == QNetworkReply::RemoteHostClosedError && !status);
}

void throwIfBodyIncomplete(const QNetworkReply& reply, qint64 received) {
  const QVariant header = reply.header(QNetworkRequest::ContentLengthHeader);
  // A compressed body is counted after Qt decompressed it; its length cannot be compared.
  const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
  if (!header.isValid() || (!encoding.isEmpty() && encoding != "identity")) return;
  const qint64 announced = header.toLongLong();
  if (received != announced)
    throw NetworkError(QStringLiteral("connection closed after %1 of %2 bytes").arg(received).arg(announced));
}

QCoro::Task<HttpResponse> sendRequest(QNetworkAccessManager& http, QNetworkRequest request, QByteArray verb,
                                      QByteArray body, Clock& clock, std::optional<Millis> timeout) {
  ReplyPtr reply;
  if (verb == "GET")
    reply.reset(http.get(request));
  else if (verb == "POST")
    reply.reset(http.post(request, body));
  else if (verb == "DELETE")
    reply.reset(http.deleteResource(request));
  else
    reply.reset(http.sendCustomRequest(request, verb, body));

  bool timedOut = false;
  std::unique_ptr<Clock::Ticket> deadline;
  if (timeout) {
    // The reply dies with its client (close(), destruction) while this frame may wait on.
    QPointer<QNetworkReply> r = reply.get();
    deadline = clock.schedule(*timeout, [r, &timedOut] {
      if (!r) return;
      timedOut = true;
      r->abort();
    });
  }
  BodyCap cap(reply.get());
  co_await reply.get();
  deadline.reset();
  if (timedOut) throw TimeoutError(std::chrono::duration_cast<std::chrono::microseconds>(*timeout));
  if (cap.exceeded())
    throw FormatError(QStringLiteral("Response body is too large (more than %1 MiB)").arg(kMaxReplyBodyBytes >> 20));
  if (endedByTransferTimeout(*reply)) throw StalledError(Millis(reply->request().transferTimeout()));

  throwIfTransportError(*reply);
  co_return HttpResponse{replyStatus(*reply).value_or(0), reply->readAll()};
}

ReplyPtr startStreamedGet(QNetworkAccessManager& http, const QNetworkRequest& request) {
  ReplyPtr reply(http.get(request));
  // Bounded buffering: Qt stops reading the socket while this much is unread.
  reply->setReadBufferSize(1 << 20);
  return reply;
}

void ReplyActivity::await_suspend(std::coroutine_handle<> h) {
  auto wake = [this, h] {
    disconnectAll();
    h.resume();
  };
  m_data = QObject::connect(&m_reply, &QNetworkReply::readyRead, wake);
  m_done = QObject::connect(&m_reply, &QNetworkReply::finished, wake);
}

void ReplyActivity::disconnectAll() {
  QObject::disconnect(m_data);
  QObject::disconnect(m_done);
}

}  // namespace orvane
