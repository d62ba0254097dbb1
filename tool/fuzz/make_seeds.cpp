// Writes the readpack fuzzer's hostile seeds: a valid two-action pack and variants that each break
// one rule of the archive, so that the fuzzer starts next to every refusal. The committed seeds in
// corpus/readpack were made by it: make_seeds <directory>.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "zipwriter.h"

using wanderkin::testing::ArchiveOptions;
using wanderkin::testing::Member;
using wanderkin::testing::writePng;
using wanderkin::testing::writeZip;

namespace {

const std::string kWalk = "images/" + std::string(64, 'a') + ".png";
const std::string kRest = "images/" + std::string(64, 'b') + ".png";

const std::string kManifest =
    R"({"SchemaVersion":2,"TickMs":40,"Name":"Pip","Slug":"pip","Status":"ready",)"
    R"("Character":"character.json","Controls":{"walk":"Walk","idle":"Rest"}})";

const std::string kCharacter =
    R"({"Sprites":{"w":{"URL":")" + kWalk + R"(","Width":4,"Height":3},"r":{"URL":")" + kRest +
    R"(","Width":2,"Height":2}},"Actions":[{"Name":"Walk","Animations":[{"Poses":[)"
    R"({"Sprite":"w","Anchor":{"X":2,"Y":3},"Velocity":{"X":-1.5,"Y":0},"Duration":2},)"
    R"({"Sprite":"w","Duration":1}]}]},{"Name":"Rest","Animations":[{"Poses":[)"
    R"({"Sprite":"r","Duration":5}]}]}]})";

std::vector<Member> pack() {
  return {{"manifest.json", kManifest},
          {"character.json", kCharacter},
          {kWalk, writePng(4, 3)},
          {kRest, writePng(2, 2, 0xff000080)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  const auto put = [&](const char* name, const std::vector<Member>& members,
                       const ArchiveOptions& options = {}) {
    wanderkin::testing::writeFile(directory + "/" + name, writeZip(members, options));
  };

  put("two-actions", pack());

  ArchiveOptions framed;
  framed.prefix = "#!/bin/sh\nexit 0\n";
  framed.comment = "a comment";
  put("prefix-comment", pack(), framed);

  ArchiveOptions wide;
  wide.zip64End = true;
  auto zip64 = pack();
  for (auto& member : zip64) member.zip64 = true;
  put("zip64-end", zip64, wide);

  auto method = pack();
  method[0].method = 12;
  put("bad-method", method);

  auto signature = pack();
  signature[2].localSignature = 0x08074b50;
  put("bad-local-signature", signature);

  auto shortData = pack();
  shortData[1].declaredSize = kCharacter.size() + 1;
  put("declared-longer", shortData);

  auto huge = pack();
  huge[2].declaredSize = (16u << 20) + 1;
  put("image-over-limit", huge);

  auto truncated = pack();
  const std::string deflated = wanderkin::testing::deflateRaw(kManifest);
  truncated[0].compressed = deflated.substr(0, deflated.size() / 2);
  put("truncated-deflate", truncated);

  auto descriptors = pack();
  for (auto& member : descriptors) {
    member.descriptor = true;
    member.descriptorSignature = false;
  }
  put("descriptor-unsigned", descriptors);

  ArchiveOptions miscounted;
  miscounted.declaredCount = 3;
  put("miscounted", pack(), miscounted);

  // Two records of one local entry: the rest image's record names the walk image's.
  auto shared = pack();
  shared[3].sharesLocalWith = 2;
  put("overlap-shared-entry", shared);

  // The walk image, written first, holds in its stored data the rest image's whole local entry,
  // which the rest image's record names.
  auto within = pack();
  std::rotate(within.begin(), within.begin() + 2, within.end());  // walk, rest, the JSON members
  const std::string rest = writeZip({{kRest, writePng(2, 2, 0xff000080), 0}});
  within[0] = {kWalk, rest.substr(0, 30 + kRest.size() + writePng(2, 2, 0xff000080).size()), 0};
  within[1].method = 0;
  within[1].centralOffsetField = static_cast<uint32_t>(30 + kWalk.size());
  put("overlap-within", within);

  // Empty actions, far more than the record budget holds, in a member of a few hundred KiB.
  auto emptyActions = pack();
  std::string actions = R"({"Actions":[{})";
  for (int i = 1; i < 100000; ++i) actions += ",{}";
  emptyActions[1].data = actions + "]}";
  put("records-over-budget", emptyActions);

  // A rest animation of more poses than are ever used, before one that is.
  auto overlong = pack();
  std::string poses = R"({"Sprite":"r"})";
  for (int i = 1; i < 600; ++i) poses += R"(,{"Sprite":"r"})";
  const std::string marker = R"({"Name":"Rest","Animations":[)";
  overlong[1].data.insert(overlong[1].data.find(marker) + marker.size(),
                          R"({"Poses":[)" + poses + "]},");
  put("animation-over-long", overlong);
  return 0;
}
