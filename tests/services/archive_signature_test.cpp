// Where an archive's signature comes from: the entry's own "signature", else the file at the
// archive's address plus ".minisig", bounded, with a refusal for every answer that is not the file
// or its absence.
#include "services/archive_signature.h"

#include <gtest/gtest.h>

#include "platform/minisign.h"
#include "services/loopback_http_server.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using Server = test::LoopbackHttpServer;

ArchiveSource beside(const Server& server) { return archive_source({{"url", server.url("/Model_M_V2.1.zip")}}); }

TEST(ArchiveSignature, TheEntrysOwnElseTheServersFileBesideTheArchive) {
  Server unused(Server::fixed(200, "the server's"));
  ArchiveSource own = archive_source({{"url", unused.url()}, {"signature", "untrusted comment: the entry's\n"}});
  EXPECT_EQ(archive_signature(own), "untrusted comment: the entry's\n");
  // Not text: no signature, and nothing fetched in its place.
  own = archive_source({{"url", unused.url()}, {"signature", {{"minisig", "..."}}}});
  EXPECT_EQ(archive_signature(own), "");
  EXPECT_EQ(unused.connections(), 0);

  Server served(Server::fixed(200, "untrusted comment: beside\n"));
  EXPECT_EQ(archive_signature(beside(served)), "untrusted comment: beside\n");
  Server largest(Server::fixed(200, std::string(kMaxSignatureBytes, 'x')));
  EXPECT_EQ(archive_signature(beside(largest))->size(), kMaxSignatureBytes);
  Server missing(Server::fixed(404, "no such file"));
  EXPECT_EQ(archive_signature(beside(missing)), std::nullopt);

  Server larger(Server::fixed(200, std::string(kMaxSignatureBytes + 1, 'x')));
  EXPECT_EQ(test::failure_text([&] { archive_signature(beside(larger)); }), kNotMinisignText);
  Server failing(Server::fixed(500, "oops"));
  EXPECT_EQ(test::failure_text([&] { archive_signature(beside(failing)); }),
            "the archive's signature cannot be fetched: code--500");
  const std::string unreachable =
      test::failure_text([] { archive_signature(archive_source({{"url", "http://127.0.0.1:1/Model_M_V2.1.zip"}})); });
  EXPECT_EQ(unreachable.rfind("the archive's signature cannot be fetched: ", 0), 0u) << unreachable;
  EXPECT_GT(unreachable.size(), std::string("the archive's signature cannot be fetched: ").size());
}

}  // namespace
}  // namespace qfu
