/*
 * Tests for the capability containers. CapSet is an ordered list holding references to
 * capabilities, CapDesc is a list of CapSets, and CapDescriptors is a list of CapDescs plus
 * specification numbers. Small helpers build sets and preconfigured H.264, H.263 and G.722.1
 * capabilities. The tests cover reference counts, lookup, clone and equality, masks filtered by
 * media, direction and H.239 role, and bitrate totals. They also cover intersection into new
 * objects, text and JSON forms, and collection across descriptors.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "telephony/capabilities/CapDescriptors.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/capabilities/CapabilityVideoH261.h"
#include "telephony/capabilities/CapabilityVideoH263.h"
#include "telephony/capabilities/CapabilityVideoH264.h"
#include "telephony/tests/support/CapabilityTestUtil.h"

namespace {

// Adds each pointer in order without removing duplicates. The set holds its own reference, so each
// temporary UniRef passed in may be released afterwards.
UniRef<CapSet> setOf(std::initializer_list<Capability*> caps) {
    UniRef<CapSet> s(new CapSet());
    for (Capability* c : caps) s->add(c);
    return s;
}

// Builds an H.264 capability with the given level, maximum bitrate field (100 bit/s units) and
// packetization mode.
UniRef<CapabilityVideoH264> h264(int level, int maxBitrate, int mode) {
    auto c = make<CapabilityVideoH264>();
    c->setLevel(level);
    c->setMaxBitrateField(maxBitrate);
    c->setPacketizationMode(mode);
    return c;
}

// Builds an H.263 capability with a level and the QCIF and CIF picture intervals.
UniRef<CapabilityVideoH263> h263(int level, int qcif, int cif) {
    auto c = make<CapabilityVideoH263>();
    c->setLevel(level);
    c->setQcifMPI(qcif);
    c->setCifMPI(cif);
    return c;
}

UniRef<CapabilityAudioG7221> g7221(int bps) {
    auto c = make<CapabilityAudioG7221>();
    c->setMaxBitRate(bps);
    return c;
}

}  // namespace

TEST(CapSet, HoldsReferencesInInsertionOrder) {
    auto a = make<CapabilityAudioG711A>();
    auto u = make<CapabilityAudioG711U>();
    // a is added twice, so its count of 3 is the test's own reference plus one per entry.
    UniRef<CapSet> s = setOf({a.get(), u.get(), a.get()});
    // A null capability is refused and not counted.
    EXPECT_FALSE(s->add(nullptr));
    EXPECT_EQ(s->getCount(), 3);
    EXPECT_EQ(a->getRefCount(), 3);
    EXPECT_EQ(s->getAt(1), u.get());
    // Indexes past the end or below zero return null rather than failing.
    EXPECT_EQ(s->getAt(3), nullptr);
    EXPECT_EQ(s->getAt(-1), nullptr);
    {
        // get returns a counted reference, so u's count rises to 3 while got is alive.
        UniRef<Capability> got = s->get(1);
        EXPECT_EQ(u->getRefCount(), 3);
    }
    EXPECT_EQ(s->findByClass(CAPCLASS_G711U), u.get());
    EXPECT_EQ(s->findByClass(CAPCLASS_H264), nullptr);
    EXPECT_EQ(s->getByClass(CAPCLASS_G711A).get(), a.get());
    // G.711 µ-law answers to payload type 0, and no member answers to 96, which gives an empty
    // reference.
    EXPECT_EQ(s->findByPayloadType(0).get(), u.get());
    EXPECT_FALSE(s->findByPayloadType(96));
    // Releasing the set drops both of its references to a.
    s.reset();
    EXPECT_EQ(a->getRefCount(), 1);

    // A clone holds new, equal capabilities.
    UniRef<CapSet> t = setOf({a.get(), u.get()});
    UniRef<CapSet> copy = t->clone();
    EXPECT_NE(copy->getAt(0), a.get());
    EXPECT_TRUE(copy->equals(t.get(), 0));
    EXPECT_TRUE(t->equals(t.get(), 0));
    // The crypto suites setter on the set reaches its members, as the check on index 1 shows.
    // SKIP_CRYPTOSUITES then hides the difference.
    copy->setCryptoSuites(2);
    EXPECT_EQ(copy->getAt(1)->getCryptoSuites(), 2u);
    EXPECT_FALSE(copy->equals(t.get(), 0));
    EXPECT_TRUE(copy->equals(t.get(), Capability::SKIP_CRYPTOSUITES));
    EXPECT_FALSE(setOf({u.get(), a.get()})->equals(t.get(), 0));  // order counts
    // A set with fewer members is never equal.
    EXPECT_FALSE(setOf({a.get()})->equals(t.get(), 0));
}

TEST(CapSet, MasksAndBitrates) {
    auto a = make<CapabilityAudioG711A>();
    auto c = make<CapabilityAudioG7221C>();
    c->setSupportedModes(CapabilityAudioG7221C::MODE_24K | CapabilityAudioG7221C::MODE_32K | CapabilityAudioG7221C::MODE_48K);
    // Three modes give a maximum of 480, in 100 bit/s units.
    ASSERT_EQ(c->getMaxBitrate(), 480);
    auto main264 = h264(31, 5120, 1);
    auto slides = h264(31, 5120, 1);
    slides->setH239Roles(CapabilityVideo::ROLE_PRESENTATION);
    auto main263 = h263(1, 1, 1);
    main263->setH239Roles(0);
    main263->setDirection(CAPDIR_RECEIVE);

    UniRef<CapSet> audio = setOf({a.get(), c.get()});
    // A CapSet reports the largest member bitrate, not the sum. G.711 A-law at 64000 beats
    // G.722.1C at 48000, and an empty set gives 0.
    EXPECT_EQ(audio->getMaxBitrate(), 64000);
    EXPECT_EQ(UniRef<CapSet>(new CapSet())->getMaxBitrate(), 0);
    UniRef<CapSet> video = setOf({main264.get(), slides.get(), main263.get()});
    UniRef<CapDesc> d(new CapDesc());
    d->add(audio.get());
    d->add(setOf({main264.get()}).get());
    // A CapDesc sums its sets: 64000 from the audio set plus 5120 * 100 = 512000 from the H.264
    // set gives 576000.
    EXPECT_EQ(d->getMaxBitrate(), 576000);

    // A media argument of 0 matches all media. The RECEIVE direction filter keeps only main263,
    // the one member set to receive.
    EXPECT_EQ(audio->getClassMask(0, 0), CAPCLASS_G711A | CAPCLASS_G7221C);
    EXPECT_EQ(video->getClassMask(CAPMEDIA_AUDIO, 0), 0);
    EXPECT_EQ(video->getClassMask(CAPMEDIA_VIDEO | CAPMEDIA_AUDIO, CAPDIR_RECEIVE), CAPCLASS_H263);
    // The first argument selects a role. Role 0 counts the main-role H.264 and H.263, while role 1
    // counts only the presentation H.264. A set holding only slides gives nothing for role 0. Role
    // -1 still reports H.263 for the main-only set.
    EXPECT_EQ(video->getVideoClassMask(0, 0), CAPCLASS_H264 | CAPCLASS_H263);
    EXPECT_EQ(setOf({slides.get()})->getVideoClassMask(0, 0), 0);
    EXPECT_EQ(video->getVideoClassMask(1, 0), CAPCLASS_H264);
    EXPECT_EQ(setOf({main263.get()})->getVideoClassMask(1, 0), 0);
    EXPECT_EQ(setOf({main263.get()})->getVideoClassMask(-1, 0), CAPCLASS_H263);
    // H.263 with both MPIs set covers QCIF and CIF. The level-31 H.264 covers SQCIF through
    // HD-720.
    EXPECT_EQ(video->getVideoFormatMask(CAPCLASS_H263), VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF);
    EXPECT_EQ(video->getVideoFormatMask(CAPCLASS_H264), 0x1FFF);

    d->add(video.get());
    // The descriptor's masks combine those of all its sets; an empty descriptor gives 0.
    EXPECT_EQ(d->getClassMask(CAPMEDIA_VIDEO, 0), CAPCLASS_H264 | CAPCLASS_H263);
    EXPECT_EQ(d->getVideoClassMask(1, 0), CAPCLASS_H264);
    EXPECT_EQ(d->getVideoFormatMask(CAPCLASS_H263), VIDEOFORMAT_QCIF | VIDEOFORMAT_CIF);
    EXPECT_EQ(UniRef<CapDesc>(new CapDesc())->getClassMask(0, 0), 0);
}

TEST(CapSet, IntersectNarrowsByClass) {
    auto a = make<CapabilityAudioG711A>();
    auto mine = h264(31, 5000, 1);
    mine->setProfile(0x48, false);
    mine->setCustomMaxMBPS(200000);
    auto theirs = h264(22, 3000, 0);
    theirs->setCustomMaxMBPS(108000);
    theirs->setProfileIOP(0xe0);
    // The G.711 A-law entry has no counterpart of its class on the other side, so only the H.264
    // pair remains.
    UniRef<CapSet> r = setOf({a.get(), mine.get()})->intersect(setOf({theirs.get()}).get());
    ASSERT_EQ(r->getCount(), 1);
    auto* c = dynamic_cast<CapabilityVideoH264*>(r->getAt(0));
    ASSERT_TRUE(c);
    // The result holds a new capability and a set with no owner. Each field takes the smaller
    // value: level 22, bitrate 3000, MBPS 108000 and packetization mode 0.
    EXPECT_NE(c, mine.get());
    EXPECT_EQ(r->getOwner(), nullptr);
    EXPECT_EQ(c->getLevel(), 22);
    EXPECT_EQ(c->getMaxBitrateField(), 3000);
    EXPECT_EQ(c->getProfile(), 0x40);
    EXPECT_EQ(c->getProfileIOP(), -1);  // the smaller value
    EXPECT_EQ(c->getCustomMaxMBPS(), 108000);
    EXPECT_EQ(c->getPacketizationMode(), 0);
    EXPECT_EQ(mine->getLevel(), 31);  // the originals are untouched

    // H.263: levels must match; MPIs narrow through getMPIForFormat.
    EXPECT_EQ(setOf({h263(1, 1, 1).get()})->intersect(setOf({h263(2, 1, 1).get()}).get())->getCount(), 0);
    // The annexes intersect to the common letter, shown upper-case. Only custom picture formats
    // equal on both sides survive, so the copy with standardMPI 3 is dropped.
    auto x = h263(2, 1, 1);
    x->setAnnexes("dfi", true);
    x->setMaxBitrateField(-1);
    CapabilityVideoH263::CustomPictureFormat vga;
    vga.minWidth = vga.maxWidth = 640;
    vga.minHeight = vga.maxHeight = 480;
    x->addCustomPictureFormat(vga);
    CapabilityVideoH263::CustomPictureFormat other = vga;
    other.standardMPI = 3;
    x->addCustomPictureFormat(other);
    auto y = h263(2, 2, 0);
    y->setAnnexes("fj", true);
    y->setMaxBitrateField(2000);
    y->addCustomPictureFormat(vga);
    r = setOf({x.get()})->intersect(setOf({y.get()}).get());
    ASSERT_EQ(r->getCount(), 1);
    auto* n = dynamic_cast<CapabilityVideoH263*>(r->getAt(0));
    // The QCIF MPIs 1 and 2 give 2, while y's CIF MPI of 0 leaves the result without CIF.
    EXPECT_EQ(n->getQcifMPI(), 2);
    EXPECT_EQ(n->getCifMPI(), 0);
    EXPECT_EQ(n->getMaxBitrateField(), -1);  // the smaller value: -1 wins
    EXPECT_EQ(str(n->getAnnexes()), "F");
    ASSERT_EQ(n->getCustomPictureFormatCount(), 1);
    EXPECT_TRUE(n->getCustomPictureFormat(0).equals(vga));

    // G.722.1 pairs only at the same bitrate.
    EXPECT_EQ(setOf({g7221(24000).get()})->intersect(setOf({g7221(32000).get()}).get())->getCount(), 0);
    EXPECT_EQ(setOf({g7221(32000).get()})->intersect(setOf({g7221(32000).get()}).get())->getCount(), 1);

    // Duplicates are dropped; classes without a counterpart disappear.
    auto u1 = make<CapabilityAudioG711U>();
    auto u2 = make<CapabilityAudioG711U>();
    // The two µ-law entries collapse into one result. A-law and H.261 have no partner of their
    // class, so they vanish.
    r = setOf({u1.get(), u2.get(), a.get()})->intersect(setOf({u1.get(), make<CapabilityVideoH261>().get()}).get());
    ASSERT_EQ(r->getCount(), 1);
    EXPECT_EQ(r->getAt(0)->getClass(), CAPCLASS_G711U);
}

TEST(CapSet, TextForms) {
    auto a = make<CapabilityAudioG711A>();
    auto u = make<CapabilityAudioG711U>();
    UniRef<CapSet> s = setOf({a.get(), u.get()});
    // The single-line form wraps the members in braces and joins them with ", ".
    EXPECT_EQ(str(s->toString(false, 0)), "{ G711A@640H, G711U@640H }");
    // 48 bytes leave room for "CapSet[", a printed pointer, "]" and the newline.
    char head[48];
    std::snprintf(head, sizeof head, "CapSet[%p]\n", static_cast<const void*>(s.get()));
    // The multi-line form is a header line followed by one line per member, indented by the given
    // amount, with its index and its toString(1) text.
    EXPECT_EQ(str(s->toString(true, 2)),
              std::string(head) + "  0: " + str(a->toString(1)) + "\n  1: " + str(u->toString(1)) + "\n");

    UniRef<CapDesc> d(new CapDesc());
    d->add(s.get());
    d->add(setOf({u.get()}).get());
    // Each set of a descriptor gets an extra pair of braces, and the sets are joined by ", ".
    EXPECT_EQ(str(d->toString(false, 0)), "{ { G711A@640H, G711U@640H } }, { { G711U@640H } }");
    std::string multi = str(d->toString(true, 1));
    // rfind with position 0 checks that the string starts with the header. Members nested under a
    // set at indent 1 appear at indent 3.
    EXPECT_EQ(multi.rfind("CapDesc\n 0: CapSet[", 0), 0u) << multi;
    EXPECT_NE(multi.find("\n   0: G711A@640H"), std::string::npos) << multi;
    EXPECT_NE(multi.find("\n 1: CapSet["), std::string::npos) << multi;

    // toJSON gives one object per member, each carrying a "class" name.
    JSON_array json = s->toJSON();
    ASSERT_EQ(json.size(), 2);
    EXPECT_EQ(str(json.getObjectAt(1)->getStringForKey("class")), "G711U");
}

TEST(CapDesc, SetsAndIntersection) {
    UniRef<CapDesc> d(new CapDesc());
    UniRef<CapSet> a = setOf({make<CapabilityAudioG711A>().get()});
    UniRef<CapSet> u = setOf({make<CapabilityAudioG711U>().get()});
    UniRef<CapSet> v = setOf({h264(31, 5000, 1).get()});
    EXPECT_FALSE(d->add(nullptr));
    EXPECT_TRUE(d->add(a.get()));
    // insertAt accepts any index up to the current count, so 2 appends to the end. 4 lies past the
    // end and is refused, as is null.
    EXPECT_TRUE(d->insertAt(u.get(), 0));
    EXPECT_TRUE(d->insertAt(v.get(), 2));
    EXPECT_FALSE(d->insertAt(v.get(), 4));
    EXPECT_FALSE(d->insertAt(nullptr, 0));
    EXPECT_EQ(d->getCount(), 3);
    EXPECT_EQ(d->getAt(0), u.get());
    EXPECT_EQ(d->getAt(2), v.get());
    // The descriptor holds one reference to a, and removing that entry releases it.
    EXPECT_EQ(a->getRefCount(), 2);
    // Index 3 is past the end of three entries, so nothing is removed.
    EXPECT_FALSE(d->removeAt(3));
    EXPECT_TRUE(d->removeAt(1));
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(d->getCount(), 2);

    UniRef<CapDesc> other(new CapDesc());
    other->add(setOf({h264(22, 2000, 1).get(), make<CapabilityAudioG711U>().get()}).get());
    other->add(setOf({make<CapabilityAudioG711A>().get()}).get());
    // Sets are paired in d's order, then other's. u with other's first set gives G.711 µ-law, and
    // u with A-law is empty. v with the first set gives H.264, and v with A-law is empty.
    UniRef<CapDesc> r = d->intersect(other.get());
    ASSERT_EQ(r->getCount(), 2);  // G.711 µ-law, then H.264; the empty pairs are gone
    EXPECT_EQ(r->getAt(0)->getAt(0)->getClass(), CAPCLASS_G711U);
    EXPECT_EQ(r->getAt(1)->getAt(0)->getClass(), CAPCLASS_H264);
}

TEST(CapDescriptors, CollectAndSpecifications) {
    auto a = make<CapabilityAudioG711A>();
    a->setDirection(CAPDIR_RECEIVE);
    auto main = h264(31, 5000, 1);
    auto slides = h264(31, 5000, 1);
    slides->setH239Roles(1);
    auto h261 = make<CapabilityVideoH261>();
    UniRef<CapDesc> d1(new CapDesc());
    d1->add(setOf({a.get(), main.get()}).get());
    UniRef<CapDesc> d2(new CapDesc());
    d2->add(setOf({slides.get(), h261.get()}).get());
    UniRef<CapDescriptors> all(new CapDescriptors());
    // A null descriptor is refused.
    EXPECT_FALSE(all->add(nullptr));
    all->add(d1.get());
    all->add(d2.get());
    EXPECT_EQ(all->getAt(1), d2.get());
    EXPECT_EQ(all->getAt(2), nullptr);
    EXPECT_EQ(all->getMaxBandwidth(), -1);

    // With all filters 0, every capability of every descriptor is returned in order, so slides
    // comes third.
    UniRef<CapSet> every = all->collectCapabilities(0, 0, 0);
    ASSERT_EQ(every->getCount(), 4);
    EXPECT_EQ(every->getAt(2), slides.get());
    EXPECT_EQ(all->collectCapabilities(CAPMEDIA_VIDEO, CAPCLASS_H264, 0)->getCount(), 2);
    EXPECT_EQ(all->collectCapabilities(0, 0, CAPDIR_RECEIVE)->getCount(), 1);
    // Role 0 collects the main-role H.264 and the H.261, whose role was never set.
    UniRef<CapSet> mainVideo = all->collectVideoCapabilities(0, 0, 0);
    ASSERT_EQ(mainVideo->getCount(), 2);
    EXPECT_EQ(mainVideo->getAt(0), main.get());
    EXPECT_EQ(mainVideo->getAt(1), h261.get());
    UniRef<CapSet> presentation = all->collectVideoCapabilities(1, CAPCLASS_H264, 0);
    ASSERT_EQ(presentation->getCount(), 1);
    EXPECT_EQ(presentation->getAt(0), slides.get());

    EXPECT_FALSE(all->hasSpecification(3984.1));
    EXPECT_TRUE(all->addSpecification(3984.1));
    EXPECT_TRUE(all->hasSpecification(3984.1));
    EXPECT_TRUE(all->hasSpecification(6184.1));
    EXPECT_FALSE(all->hasSpecification(6184.2));
    EXPECT_FALSE(all->hasSpecification(0));
    EXPECT_FALSE(all->hasSpecification(-3984.1));
    // One slot is already taken, so this loop fills the remaining kMaxSpecifications - 1. The next
    // add is refused, and earlier entries stay findable.
    for (int i = 1; i < CapDescriptors::kMaxSpecifications; ++i) EXPECT_TRUE(all->addSpecification(1000 + i));
    EXPECT_FALSE(all->addSpecification(4629));
    EXPECT_TRUE(all->hasSpecification(1015));
}
