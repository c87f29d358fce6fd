#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// The one error type of the service client. Messages are written for the end user.
class ApiException : public std::exception {
public:
    ApiException(int statusCode, QString kind, QString message, bool retryable,
                 int retryAfterSeconds = 0, bool messageFromStatus = false, bool permanent = false);

    static ApiException network();
    static ApiException timeout();
    static ApiException unexpected();

    int statusCode = 0;     // 0: no answer, or the client found the fault
    QString kind;           // machine word, may be empty
    QString message;        // shown to the user as it is
    bool retryable = false;
    int retryAfterSeconds = 0;
    bool messageFromStatus = false; // message is the text a failed job status carried
    bool permanent = false;         // the video cannot be downloaded at all

    // The server job or its file no longer exists.
    bool isExpiredDownload() const;
    // The engine keeps polling a job after this error.
    bool isTransientPoll() const;
    // Too many jobs run for this client; wait for a free slot.
    bool isActiveLimit() const;
    // The format reference is no longer accepted; look the video up again.
    bool isExpiredFormatRef() const;

    QString toString() const;
    const char *what() const noexcept override;

private:
    mutable std::string m_what;
};

// The message for a download job that failed with `kind` and carried no usable text.
QString failureMessage(const QString &kind);

// A failed job status as an exception; an absent kind or message counts as empty.
ApiException exceptionFromFailedStatus(const std::optional<QString> &kind,
                                       const std::optional<QString> &message, bool permanent);
