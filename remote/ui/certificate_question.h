#pragma once
// The question a connect worker asks about a certificate the system does not
// verify: shown on the UI thread through Prompts while the worker, which has
// sent nothing after the handshake, waits for the answer.
#include "remote/certificate_trust.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class QWidget;

namespace kestrin {

class Prompts;
class UiPoster;

// The box's text: host and port, each reason, subject, issuer, validity
// dates and the SHA-256 fingerprint.
QString certificate_question_text(const remote::CertificateProblem &problem);

class CertificateQuestions : public std::enable_shared_from_this<CertificateQuestions> {
public:
    // Long enough for any user to read the box; a worker never waits forever.
    static constexpr std::chrono::minutes answer_limit{10};

    // `prompts` and `parent` are used only by work posted through `poster`,
    // which is dropped once the poster's owner is gone.
    CertificateQuestions(Prompts &prompts, QWidget *parent, std::shared_ptr<UiPoster> poster);

    // Worker: true when the user trusts the certificate. No answer within the
    // limit counts as Cancel; a question broken off fails as a stopped
    // connection (remote::FtpError).
    bool ask(const remote::CertificateProblem &problem);
    // UI thread: ends every question still waiting (Disconnect, a new
    // Connect, the window closing); a box already open is answered in vain.
    void break_off();

private:
    struct Pending;
    Prompts &prompts_;
    QWidget *parent_;
    std::shared_ptr<UiPoster> poster_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Pending>> pending_;
};

}  // namespace kestrin
