#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace qfu {

namespace {

class Arguments {
 public:
  Arguments(int argc, const char* const* argv) : args_(argv, argv + argc) {}
  bool done() const { return at_ >= args_.size(); }
  std::string next() { return args_[at_++]; }
  std::string value_of(const std::string& option) {
    if (done()) throw std::invalid_argument("missing value for " + option);
    return next();
  }

 private:
  std::vector<std::string> args_;
  std::size_t at_ = 0;
};

std::uint64_t whole_number(const std::string& option, const std::string& text, std::uint64_t max) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text.front() == '-' || *end != '\0' || errno != 0 || n > max)
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return n;
}

std::chrono::milliseconds seconds(const std::string& option, const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const double s = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0 || s > 7 * 24 * 3600)
    throw std::invalid_argument("bad value for " + option + ": " + text);
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(s * 1000)));
}

std::string checked_public_url(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    throw std::invalid_argument("the public URL must begin with http:// or https://: " + url);
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) throw std::invalid_argument("the public URL holds a blank or a control character");
  return url;
}

std::string checked_address(const std::string& option, const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  if (ec) throw std::invalid_argument(option + " takes an IP address such as 127.0.0.1 or ::1, not " + host);
  return host;
}

ServeCommand parse_serve(Arguments& args) {
  ServeCommand command;
  NewsServerOptions& o = command.options;
  NewsServerLimits& l = o.limits;
  constexpr std::uint64_t kMany = std::uint64_t(1) << 40;
  while (!args.done()) {
    const std::string arg = args.next();
    auto value = [&] { return args.value_of(arg); };
    if (arg == "--host") o.host = checked_address(arg, value());
    else if (arg == "--port") o.port = static_cast<std::uint16_t>(whole_number(arg, value(), 65535));
    else if (arg == "--catalogue") command.catalogue_file = value();
    else if (arg == "--archives") o.archives = value();
    else if (arg == "--public-url") o.public_url = checked_public_url(value());
    else if (arg == "--stdin-commands") command.stdin_commands = true;
    else if (arg == "--tls-cert") command.tls_certificate = value();
    else if (arg == "--tls-key") command.tls_key = value();
    else if (arg == "--max-connections") l.max_connections = whole_number(arg, value(), kMany);
    else if (arg == "--max-connections-per-address") l.max_connections_per_address = whole_number(arg, value(), kMany);
    else if (arg == "--max-waiting") l.max_waiting = whole_number(arg, value(), kMany);
    else if (arg == "--max-sessions") l.max_sessions = whole_number(arg, value(), kMany);
    else if (arg == "--max-downloads") l.max_downloads = whole_number(arg, value(), kMany);
    else if (arg == "--trusted-proxy") o.trusted_proxies.push_back(checked_address(arg, value()));
    else if (arg == "--idle-timeout") l.idle_timeout = seconds(arg, value());
    else if (arg == "--max-message-bytes") l.max_message_bytes = whole_number(arg, value(), kMany);
    else if (arg == "--max-queued-bytes") l.max_queued_bytes = whole_number(arg, value(), kMany);
    else if (arg == "--max-header-bytes") l.max_header_bytes = whole_number(arg, value(), 1 << 30);
    else if (arg == "--max-body-bytes") l.max_body_bytes = whole_number(arg, value(), 1 << 30);
    else if (arg == "--request-timeout") l.request_timeout = seconds(arg, value());
    else if (arg == "--send-timeout") l.send_timeout = seconds(arg, value());
    else if (arg == "--stop-timeout") l.stop_timeout = seconds(arg, value());
    else if (arg == "--threads") o.threads = static_cast<unsigned>(whole_number(arg, value(), 1024));
    else if (arg == "--max-requests-per-connection") l.max_requests_per_connection = whole_number(arg, value(), kMany);
    else if (arg == "--keep-alive-timeout") l.keep_alive_timeout = seconds(arg, value());
    else throw std::invalid_argument("unknown option " + arg);
  }
  if (l.max_connections == 0) throw std::invalid_argument("--max-connections must be at least 1");
  if (l.max_connections_per_address == 0) throw std::invalid_argument("--max-connections-per-address must be at least 1");
  if (l.max_waiting == 0) throw std::invalid_argument("--max-waiting must be at least 1");
  if (o.threads == 0) throw std::invalid_argument("--threads must be at least 1");
  if (command.tls_certificate.empty() != command.tls_key.empty())
    throw std::invalid_argument("--tls-cert and --tls-key go together: give the certificate and its key");
  if (l.max_requests_per_connection == 0) throw std::invalid_argument("--max-requests-per-connection must be at least 1");
  return command;
}

PublishCommand parse_publish(Arguments& args) {
  PublishCommand command;
  PublishRequest& r = command.request;
  bool archives_only = false, catalogue_only = false, entry_options = false;
  while (!args.done()) {
    const std::string arg = args.next();
    auto value = [&] { return args.value_of(arg); };
    if (arg == "--catalogue") r.catalogue = value();
    else if (arg == "--archives") r.archives = value();
    else if (arg == "--archives-only") archives_only = true;
    else if (arg == "--catalogue-only") catalogue_only = true;
    else if (arg == "--name") r.name = value();
    else if (arg == "--tag") r.tags.push_back(value());
    else if (arg == "--feature") r.features.push_back(value());
    else if (arg == "--bug") r.bugs.push_back(value());
    else if (arg == "--signature") r.signature = value();
    else if (arg == "--public-key") r.public_keys.push_back(value());
    else if (arg.rfind("--", 0) == 0) throw std::invalid_argument("unknown option " + arg);
    else if (!r.archive.empty()) throw std::invalid_argument("one archive at a time: " + arg);
    else r.archive = arg;
    entry_options = entry_options || arg == "--name" || arg == "--tag" || arg == "--feature" || arg == "--bug" ||
                    arg == "--signature" || arg == "--public-key";
  }
  if (archives_only && catalogue_only) throw std::invalid_argument("--archives-only and --catalogue-only are two runs: give one");
  r.mode = archives_only ? PublishMode::archives_only : catalogue_only ? PublishMode::catalogue_only : PublishMode::whole;
  if (archives_only && (!r.catalogue.empty() || entry_options))
    throw std::invalid_argument("--archives-only copies the archive and touches no catalogue: give --catalogue, --name, "
                                "--tag, --feature, --bug and --signature to the --catalogue-only run");
  if (!archives_only && r.catalogue.empty()) throw std::invalid_argument("publish needs --catalogue FILE");
  if (r.archives.empty()) throw std::invalid_argument("publish needs --archives DIR");
  if (!archives_only && r.name.empty()) throw std::invalid_argument("publish needs --name NAME");
  if (r.archive.empty()) throw std::invalid_argument("publish needs the ARCHIVE to publish");
  if (!r.signature.empty() && r.public_keys.empty())
    throw std::invalid_argument("--signature needs --public-key FILE, the maker's public key to check it with");
  if (r.signature.empty() && !r.public_keys.empty())
    throw std::invalid_argument("--public-key checks the archive's --signature FILE: give both");
  return command;
}

bool wants_help(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") return true;
  return false;
}

}  // namespace

void check_serve_paths(const ServeCommand& command) {
  namespace fs = std::filesystem;
  if (const fs::path& folder = command.options.archives; !folder.empty()) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) throw std::runtime_error("the archives folder " + folder.string() + " does not exist");
    if (!fs::is_directory(status)) throw std::runtime_error("the archives folder " + folder.string() + " is not a folder");
    fs::directory_iterator listing(folder, ec);
    if (ec) throw std::runtime_error("cannot list the archives folder " + folder.string() + ": " + ec.message());
  }
  if (const fs::path& file = command.catalogue_file; !file.empty()) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) throw std::runtime_error("cannot read the catalogue " + file.string() + ": there is no such file");
    if (fs::is_directory(status)) throw std::runtime_error("cannot read the catalogue " + file.string() + ": it is a folder");
  }
}

std::string serve_help() {
  const NewsServerLimits d;
  const NewsServerOptions o;
  auto s = [](std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000); };
  return "usage: news-server [OPTION]...\n"
         "       news-server publish --help\n"
         "Serves a catalogue of news and firmware versions over WebSocket and the firmware archives\n"
         "over HTTP (GET and HEAD), on one port. The catalogue file is read again, and sent to every\n"
         "client, when it changes, on SIGHUP and, with --stdin-commands, on a line \"push\" on the\n"
         "standard input.\n"
         "\n"
         "  --host ADDRESS           address to listen on (127.0.0.1); IPv6 such as ::1 works too\n"
         "  --port PORT              port to listen on; 0 picks a free one (0)\n"
         "  --catalogue FILE         the catalogue: {\"news\": [...], \"firmwares\": [...]}\n"
         "  --archives DIR           the folder whose archives are served (hidden files never are)\n"
         "  --public-url URL         base of the archive links, as clients reach this server; needed\n"
         "                           with --host 0.0.0.0 or ::, and behind a reverse proxy\n"
         "                           (default http://HOST:PORT, https:// with TLS)\n"
         "  --tls-cert FILE          speak TLS (wss:// and https://) with this certificate, a PEM file\n"
         "                           of the server's certificate and its intermediate ones; read\n"
         "                           again on SIGHUP, as the key is\n"
         "  --tls-key FILE           the certificate's private key, an unencrypted PEM file\n"
         "  --stdin-commands         read commands (\"push\") from the standard input; without it the\n"
         "                           standard input is left alone, so a background job is not stopped\n"
         "  --threads N              threads that serve the connections (" + std::to_string(o.threads) + ", the cores)\n"
         "Limits:\n"
         "  --max-connections N      open connections; more are closed at once (" + std::to_string(d.max_connections) + ")\n"
         "  --max-connections-per-address N  open connections of one address, an IPv6 one by its /64;\n"
         "                           more are closed at once (" + std::to_string(d.max_connections_per_address) + ")\n"
         "  --max-waiting N          connections that have not yet sent their request; more are closed\n"
         "                           at once (" + std::to_string(d.max_waiting) + ")\n"
         "  --max-sessions N         WebSocket sessions; more are answered 503 (" + std::to_string(d.max_sessions) + ")\n"
         "  --max-downloads N        archive downloads; more are answered 503 (" + std::to_string(d.max_downloads) + ")\n"
         "  --trusted-proxy ADDRESS  a reverse proxy whose X-Forwarded-For names the client, which the\n"
         "                           per-address limit then counts (repeatable; none)\n"
         "  --idle-timeout SECONDS   a silent WebSocket client is pinged, then closed (" + s(d.idle_timeout) + ")\n"
         "  --max-message-bytes N    largest WebSocket message taken (" + std::to_string(d.max_message_bytes) + ")\n"
         "  --max-queued-bytes N     bytes of other messages than the lists waiting for one client before it is dropped (" + std::to_string(d.max_queued_bytes) + ")\n"
         "  --max-header-bytes N     HTTP request header; larger is answered 431 (" + std::to_string(d.max_header_bytes) + ")\n"
         "  --max-body-bytes N       HTTP request body; larger is answered 413 (" + std::to_string(d.max_body_bytes) + ")\n"
         "  --request-timeout SECONDS  time to deliver a request or handshake (" + s(d.request_timeout) + ")\n"
         "  --send-timeout SECONDS   time to take one response, message or archive chunk (" + s(d.send_timeout) + ")\n"
         "  --stop-timeout SECONDS   on SIGTERM or SIGINT, time for the downloads in flight to finish (" + s(d.stop_timeout) + ")\n"
         "  --max-requests-per-connection N  HTTP requests answered on one connection (" + std::to_string(d.max_requests_per_connection) + ")\n"
         "  --keep-alive-timeout SECONDS  time an HTTP connection waits for its next request (" + s(d.keep_alive_timeout) + ")\n"
         "  The catalogue may nest lists and objects " + std::to_string(kMaxCatalogueDepth) + " levels deep.\n"
         "  --help                   this text\n";
}

std::string publish_help() {
  return "usage: news-server publish --catalogue FILE --archives DIR ARCHIVE --name NAME\n"
         "                           [--tag TEXT]... [--feature TEXT]... [--bug TEXT]...\n"
         "                           [--signature FILE.minisig --public-key FILE.pub...]\n"
         "       news-server publish --archives-only --archives DIR ARCHIVE\n"
         "       news-server publish --catalogue-only --catalogue FILE --archives DIR ARCHIVE --name NAME ...\n"
         "Copies ARCHIVE into DIR and puts an entry for it at the head of the catalogue's firmware\n"
         "list, with its link \"{base}/FILE\", its \"size\" and its \"sha256\". The catalogue file is\n"
         "replaced in one step; a server serving it pushes the new catalogue within a second.\n"
         "Runs at once wait for each other (FILE.lock and DIR.lock beside them are their locks).\n"
         "\n"
         "  --archives-only    only copy ARCHIVE into DIR (into the folder of every instance first)\n"
         "  --catalogue-only   only add the entry of the archive that DIR holds already, with that\n"
         "                     file's size and sha256 (into the catalogue last)\n"
         "  --catalogue FILE   the catalogue file the server serves\n"
         "  --archives DIR     the archives folder the server serves\n"
         "  --name NAME        the version's name, as the firmware list shows it\n"
         "  --tag TEXT         a label shown in brackets before the name (repeatable)\n"
         "  --feature TEXT     a feature, listed under \"Features:\" (repeatable)\n"
         "  --bug TEXT         a fixed fault, listed under \"Bugs:\" (repeatable)\n"
         "                     (names, tags, features and bugs: UTF-8 text without control characters)\n"
         "  --signature FILE   ARCHIVE's minisign signature, made on the maker's machine with\n"
         "                     minisign -S -t \"name:NAME\" -m ARCHIVE; put into the entry as its\n"
         "                     \"signature\" once it verifies and names NAME\n"
         "  --public-key FILE  a maker's minisign public key that the signature is checked with\n"
         "                     (repeatable; needed with --signature)\n";
}

std::variant<ServeCommand, PublishCommand, HelpCommand> parse_command_line(int argc, const char* const* argv) {
  if (argc > 0 && std::string(argv[0]) == "publish") {
    if (wants_help(argc - 1, argv + 1)) return HelpCommand{publish_help()};
    Arguments args(argc - 1, argv + 1);
    return parse_publish(args);
  }
  if (wants_help(argc, argv)) return HelpCommand{serve_help()};
  Arguments args(argc, argv);
  return parse_serve(args);
}

}  // namespace qfu
