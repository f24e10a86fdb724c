#include "remote/ui/certificate_question.h"

#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "remote/ftp_error.h"

#include <condition_variable>
#include <optional>

namespace kestrin {

QString certificate_question_text(const remote::CertificateProblem &p) {
    std::string text = "The server " + p.host + ":" + std::to_string(p.port) +
                       " showed a certificate that this computer cannot verify:\n";
    for (const auto &reason : p.reasons)
        text += "\u2022 " + reason + "\n";
    text += "\nSubject: " + p.subject + "\nIssuer: " + p.issuer + "\nValid from: " + p.valid_from +
            "\nValid until: " + p.valid_until + "\nSHA-256 fingerprint: " + p.fingerprint +
            "\n\nTrust it only if you know it is your server's certificate (for example your hosting "
            "company's). Kestrin will then accept exactly this certificate for " +
            p.host + ":" + std::to_string(p.port) + ". Nothing, not even your user name, has been sent yet.";
    return QString::fromStdString(text);
}

struct CertificateQuestions::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
    bool broken_off = false;
    bool given_up = false;
};

CertificateQuestions::CertificateQuestions(Prompts &prompts, QWidget *parent, std::shared_ptr<UiPoster> poster)
    : prompts_(prompts), parent_(parent), poster_(std::move(poster)) {}

bool CertificateQuestions::ask(const remote::CertificateProblem &problem) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(pending_, [](const auto &w) { return w.expired(); });
        pending_.push_back(pending);
    }
    poster_->post([self = shared_from_this(), pending, text = certificate_question_text(problem)] {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->broken_off || pending->given_up)
                return;
        }
        const bool trust = self->prompts_.ask_choice(self->parent_, QStringLiteral("Unknown certificate"), text,
                                                     QStringLiteral("Trust this certificate"),
                                                     QStringLiteral("Cancel"));
        std::lock_guard lock(pending->mutex);
        pending->answer = trust;
        pending->answered.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->answered.wait_for(lock, answer_limit, [&] { return pending->answer || pending->broken_off; });
    if (pending->broken_off)
        throw remote::FtpError(remote::FtpErrorKind::stopped,
                               "The connection was closed while the command was running.");
    if (!pending->answer) {
        pending->given_up = true;
        return false;
    }
    return *pending->answer;
}

void CertificateQuestions::break_off() {
    std::lock_guard lock(mutex_);
    for (const auto &weak : pending_) {
        if (auto pending = weak.lock()) {
            std::lock_guard inner(pending->mutex);
            pending->broken_off = true;
            pending->answered.notify_all();
        }
    }
    pending_.clear();
}

}  // namespace kestrin
