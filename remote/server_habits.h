#pragma once
// What a server is, as far as the order of the engine's waits goes: chosen
// once per control connection from the greeting, which names the server.
// Each habit saves a round trip where the server is known to take it; a
// server that hides its name gets the ordinary order.
#include <string>

namespace kestrin::remote {

struct ServerHabits {
    // The data connection's ClientHello goes out with the transfer command,
    // so the handshake's round trip overlaps the wait for the 1xx. vsftpd,
    // ProFTPD and Pure-FTPd serve a session in one process that accepts the
    // data connection, answers the transfer command and only then reads the
    // data connection, so a ClientHello that came first waits in the socket.
    // pyftpdlib reads every socket in one loop and loses a ClientHello that
    // comes before it has taken the command: the transfer would hang.
    bool early_client_hello = false;
    // The next transfer's PASV goes out as soon as this transfer's data is
    // complete, before its final reply: its reply comes right behind the
    // final reply, and a run of transfers saves a round trip each. vsftpd
    // reads the control connection only between transfers; ProFTPD ("450
    // PASV: data transfer in progress") and Pure-FTPd ("500 Unknown
    // command") answer such a PASV before the final reply.
    bool passive_ahead = false;
    // A download's close_notify goes out with the handshake's last flight.
    // vsftpd ends a download's TLS layer only once it has read this side's
    // close_notify; sent then, it is there when the data is out, which saves
    // the round trip of sending it after the data. Other servers (pyftpdlib,
    // ProFTPD) reset a connection whose close_notify comes before they are
    // done.
    bool early_close_notify = false;
    // "MDTM YYYYMMDDHHMMSS name" sets a file's time. vsftpd has no MFMT but
    // takes this form; elsewhere it asks for the time of a file so named.
    bool mdtm_sets_time = false;

    static ServerHabits from_greeting(const std::string &greeting);
};

}  // namespace kestrin::remote
