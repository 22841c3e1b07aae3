#pragma once

#include "common/clock.h"
#include "common/errors.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvane {

struct HttpResponse {
  int status = 0;
  QByteArray body;
};

struct DeleteLater {
  void operator()(QObject* o) const { if (o) o->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// Whole-body replies larger than this are refused (streamed downloads have no such cap).
inline constexpr qint64 kMaxReplyBodyBytes = qint64(16) << 20;

// A request that Qt ended because nothing arrived for its transfer time-out (an idle limit).
class StalledError : public NetworkError {
 public:
  explicit StalledError(Millis idleLimit);
  Millis idleLimit() const { return m_idleLimit; }

 private:
  Millis m_idleLimit;
};

// "60" for 60 s, "0.3" below whole seconds: how limits are named in error texts.
QString secondsText(Millis limit);

// True when Qt ended the reply for its request's transfer time-out, not for a caller's abort.
bool endedByTransferTimeout(const QNetworkReply& reply);

// Sends one request and waits for the whole response. Any HTTP status is returned as a
// value; transport failures raise NetworkError; an elapsed `timeout` aborts the request
// and raises TimeoutError; a body above kMaxReplyBodyBytes aborts it and raises FormatError;
// the request's transfer time-out passing without a byte raises StalledError.
QCoro::Task<HttpResponse> sendRequest(QNetworkAccessManager& http, QNetworkRequest request, QByteArray verb,
                                      QByteArray body, Clock& clock, std::optional<Millis> timeout = std::nullopt);

// Starts a request whose body the caller reads as it arrives.
ReplyPtr startStreamedGet(QNetworkAccessManager& http, const QNetworkRequest& request);

// The reply's HTTP status, or nothing before the headers arrived (or when there are none).
std::optional<int> replyStatus(const QNetworkReply& reply);

// Raises NetworkError when the reply failed below HTTP (refused, reset, cut off, TLS).
void throwIfTransportError(const QNetworkReply& reply);
// A streamed body that ended before its announced Content-Length is an error, whatever the
// transport said: otherwise a cut-off download would pass for a complete file.
void throwIfBodyIncomplete(const QNetworkReply& reply, qint64 received);

// Resumes when the reply has data to read or has finished.
class ReplyActivity {
 public:
  explicit ReplyActivity(QNetworkReply& reply) : m_reply(reply) {}
  ~ReplyActivity() { disconnectAll(); }

  bool await_ready() const noexcept { return m_reply.bytesAvailable() > 0 || m_reply.isFinished(); }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept {}

 private:
  void disconnectAll();

  QNetworkReply& m_reply;
  QMetaObject::Connection m_data;
  QMetaObject::Connection m_done;
};

}  // namespace orvane
