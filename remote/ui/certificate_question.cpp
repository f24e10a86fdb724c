/*
 * Builds the text of the certificate box and brings the user's answer from the UI thread back to
 * the waiting connect worker. ask() posts the box and sleeps on answered_; the posted lambda
 * stores the answer and wakes it, or break_off() ends the wait early. mutex_ guards the answer and
 * the three flags, and is free while the box is open.
 */
#include "remote/ui/certificate_question.h"

#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "remote/ftp_error.h"

namespace kestrin {

QString certificate_question_text(const remote::CertificateProblem &p) {
    const std::string where = p.host + ":" + std::to_string(p.port);
    std::string text = "The server " + where + " showed a certificate that this computer cannot verify:\n";
    for (const auto &reason : p.reasons)
        text += "\u2022 " + reason + "\n";
    text += "\nSubject: " + p.subject + "\nIssuer: " + p.issuer + "\nValid from: " + p.valid_from +
            "\nValid until: " + p.valid_until + "\nSHA-256 fingerprint: " + p.fingerprint +
            "\n\nTrust it only if you know that it is your server's certificate (for example your hosting "
            "company's). Kestrin will then accept exactly this certificate for " +
            where + ". Nothing, not even your user name, has been sent yet.";
    return QString::fromStdString(text);
}

CertificateQuestion::CertificateQuestion(Prompts &prompts, QWidget *parent, std::shared_ptr<UiPoster> poster,
                                         std::chrono::milliseconds limit)
    : prompts_(prompts), parent_(parent), poster_(std::move(poster)), limit_(limit) {}

bool CertificateQuestion::ask(const remote::CertificateProblem &problem) {
    const auto stopped = [] {
        return remote::FtpError(remote::FtpErrorKind::stopped,
                                "The connection was closed while the command was running.");
    };
    // Held until wait_for() releases it, so the posted lambda cannot read the flags before the
    // worker waits.
    std::unique_lock lock(mutex_);
    if (broken_off_)
        throw stopped();
    // Forgets the previous question. broken_off_ is not reset, so a break-off is final for this
    // object.
    answer_.reset();
    given_up_ = false;
    declined_ = false;
    // The shared pointer keeps the object alive for a box that outlasts the worker's wait.
    poster_->post([self = shared_from_this(), text = certificate_question_text(problem)] {
        {
            std::lock_guard guard(self->mutex_);
            if (self->broken_off_ || self->given_up_)
                return;
        }
        const bool trust =
            self->prompts_.ask_choice(self->parent_, QStringLiteral("Unknown certificate"), text,
                                      QStringLiteral("Trust this certificate"), QStringLiteral("Cancel"));
        std::lock_guard guard(self->mutex_);
        // An answer after the time limit is dropped, so declined() stays false.
        if (!self->given_up_) {
            self->answer_ = trust;
            self->declined_ = !trust;
        }
        self->answered_.notify_all();
    });
    // Tests that an answer exists, not its value: Cancel stores false and must also end the wait.
    answered_.wait_for(lock, limit_, [&] { return answer_ || broken_off_; });
    if (broken_off_)
        throw stopped();
    if (!answer_) {
        given_up_ = true;
        return false;
    }
    return *answer_;
}

bool CertificateQuestion::declined() {
    std::lock_guard lock(mutex_);
    return declined_;
}

void CertificateQuestion::break_off() {
    std::lock_guard lock(mutex_);
    broken_off_ = true;
    answered_.notify_all();
}

}  // namespace kestrin
