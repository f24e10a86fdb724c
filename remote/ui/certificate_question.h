#pragma once
// The question a connect worker asks about a certificate the system does not
// verify: shown on the UI thread through Prompts while the worker, which has
// sent nothing after the handshake, waits for the answer.
#include "remote/certificate_trust.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QWidget;

namespace kestrin {

class Prompts;
class UiPoster;

// The box's text: host and port, each reason, subject, issuer, validity
// dates and the SHA-256 fingerprint.
QString certificate_question_text(const remote::CertificateProblem &problem);

// One connect attempt's question, shared by the UI thread and its worker.
class CertificateQuestion : public std::enable_shared_from_this<CertificateQuestion> {
public:
    // Long enough for any user to read the box; a worker never waits forever.
    static constexpr std::chrono::minutes answer_limit{10};

    // `prompts` and `parent` are used only by work posted through `poster`,
    // which is dropped once the poster's owner is gone.
    CertificateQuestion(Prompts &prompts, QWidget *parent, std::shared_ptr<UiPoster> poster,
                        std::chrono::milliseconds limit = answer_limit);

    // Worker: posts the box and waits for the answer; true when the user
    // trusts the certificate. No answer within the limit counts as Cancel.
    // Once broken off, it fails as a stopped connection (remote::FtpError),
    // also when asked only afterwards.
    bool ask(const remote::CertificateProblem &problem);
    // UI thread: Disconnect, a new Connect or the window closing ends the
    // attempt; a box already open is then answered in vain.
    void break_off();
    // Any thread: whether the user answered Cancel to the last question (an
    // unanswered question that ran out of time is not counted).
    bool declined();

private:
    Prompts &prompts_;
    QWidget *parent_;
    std::shared_ptr<UiPoster> poster_;
    std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<bool> answer_;
    bool broken_off_ = false;
    bool given_up_ = false;
    bool declined_ = false;
};

}  // namespace kestrin
