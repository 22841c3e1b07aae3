#pragma once

#include <QString>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace orvane {

// Base of the system's raised errors: what() is the text shown to users.
class Error : public std::exception {
 public:
  const char* what() const noexcept override { return m_text.c_str(); }
  const QString& message() const { return m_message; }

 protected:
  Error(const char* prefix, QString message);

 private:
  QString m_message;
  std::string m_text;
};

// A failed request to the cloud service; no status when streaming to disk failed.
class CloudException : public Error {
 public:
  explicit CloudException(QString message, std::optional<int> statusCode = std::nullopt)
      : Error("CloudException: ", std::move(message)), m_statusCode(statusCode) {}
  std::optional<int> statusCode() const { return m_statusCode; }

 private:
  std::optional<int> m_statusCode;
};

// An agent answered with an error status or a JSON-RPC error.
class A2aException : public Error {
 public:
  explicit A2aException(QString message) : Error("A2aException: ", std::move(message)) {}
};

// A call made in the wrong state.
class StateError : public Error {
 public:
  explicit StateError(QString message) : Error("Bad state: ", std::move(message)) {}
};

// Data that does not have the expected shape (bad JSON, wrong types).
class FormatError : public Error {
 public:
  explicit FormatError(QString message) : Error("FormatException: ", std::move(message)) {}
};

// A transport failure of the HTTP client (refused, reset, TLS, closed client).
class NetworkError : public Error {
 public:
  explicit NetworkError(QString message, bool closedBeforeResponse = false)
      : Error("", std::move(message)), m_closedBeforeResponse(closedBeforeResponse) {}
  // The peer closed the connection before any response header arrived.
  bool closedBeforeResponse() const { return m_closedBeforeResponse; }

 private:
  bool m_closedBeforeResponse;
};

// A local child process could not be started or run.
class ProcessError : public Error {
 public:
  explicit ProcessError(QString message) : Error("ProcessException: ", std::move(message)) {}
};

// A local file could not be read or written.
class FileSystemError : public Error {
 public:
  explicit FileSystemError(QString message) : Error("FileSystemException: ", std::move(message)) {}
};

// A caller passed a value that can never work (an option-like host, an impossible path).
class ArgumentError : public Error {
 public:
  explicit ArgumentError(QString message) : Error("Invalid argument(s): ", std::move(message)) {}
};

// A failure of the SSH library: connection, host key, authentication, channel or SFTP.
class SshError : public Error {
 public:
  explicit SshError(QString message) : Error("SSHException: ", std::move(message)) {}
};

// A wait that did not complete within its limit.
class TimeoutError : public Error {
 public:
  explicit TimeoutError(std::chrono::microseconds limit);
  std::chrono::microseconds limit() const { return m_limit; }

 private:
  std::chrono::microseconds m_limit;
};

// "h:mm:ss.uuuuuu", the form in which time-out limits are shown.
QString formatDuration(std::chrono::microseconds d);

// The text form of any error, as shown in event logs, result maps and status lines.
QString errorText(const std::exception& e);

// errorText of the exception being handled; call only inside a catch block.
QString currentErrorText();

}  // namespace orvane
