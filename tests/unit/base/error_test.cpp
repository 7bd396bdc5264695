#include "base/error.hpp"

#include <gtest/gtest.h>

#include "base/format.hpp"

namespace orlo {
namespace {

const Error ErrTestDevice = Error::sentinel("unbekanntes Gerät");

TEST(Error, SentinelIsFoundThroughEveryLayerOfWrapping) {
    const Error inner = errorf("Server nicht erreichbar: %w", ErrTestDevice);
    const Error middle = wrap("Registrierung beim Server fehlgeschlagen", inner);
    const Error outer = errorf("Installation: %w", middle);

    EXPECT_EQ(outer.message(),
              "Installation: Registrierung beim Server fehlgeschlagen: Server nicht erreichbar: unbekanntes Gerät");
    for (const Error* e : {&ErrTestDevice, &inner, &middle, &outer}) {
        EXPECT_TRUE(is(*e, ErrTestDevice)) << e->message();
    }
    EXPECT_TRUE(is(outer, middle));
    EXPECT_FALSE(is(middle, outer)) << "the search goes towards the causes only";
}

TEST(Error, IdentityNotTextDecides) {
    const Error twin = Error::sentinel("unbekanntes Gerät");
    EXPECT_FALSE(is(twin, ErrTestDevice));
    EXPECT_FALSE(is(wrap("Dienst anlegen", twin), ErrTestDevice));
    EXPECT_FALSE(is(Error("unbekanntes Gerät"), ErrTestDevice));

    const Error copy = ErrTestDevice;  // copies share the identity
    EXPECT_TRUE(copy.sameAs(ErrTestDevice));
    EXPECT_TRUE(is(copy, ErrTestDevice));
}

TEST(Error, PrintingAnErrorDoesNotWrapIt) {
    const Error e = errorf("Offer: %v", ErrTestDevice);
    EXPECT_EQ(e.message(), "Offer: unbekanntes Gerät");
    EXPECT_EQ(e.cause(), nullptr);
    EXPECT_FALSE(is(e, ErrTestDevice));
}

TEST(Error, WrapKeepsCauseAndJoinsTexts) {
    const Error e = wrap("Dienst starten", Error("Zugriff verweigert"));
    EXPECT_EQ(e.message(), "Dienst starten: Zugriff verweigert");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), "Zugriff verweigert");
    EXPECT_EQ(e.cause()->cause(), nullptr);
}

TEST(Error, FailCarriesTheErrorInResults) {
    const Status wrapped = fail(wrap("Kopieren", ErrTestDevice));
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_TRUE(is(wrapped.error(), ErrTestDevice));

    const Result<int> text = fail("ungültige Server-Adresse \"ftp://x\"");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), "ungültige Server-Adresse \"ftp://x\"");
}

}  // namespace
}  // namespace orlo
