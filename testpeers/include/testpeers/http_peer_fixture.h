// A test fixture whose suite shares one loopback HTTP(S) peer: started once
// before the suite's first test (making its certificates and starting
// python3 is slow), ended after its last; a test fails at once when the peer
// did not start, naming why. `Base` is the fixture it extends (a fresh
// machine per test, say). A suite that needs more once adds it in its own
// SetUpTestSuite after HttpPeerTest::SetUpTestSuite(); a fixture with more
// to set up per test starts its SetUp with
// ASSERT_NO_FATAL_FAILURE(HttpPeerTest::SetUp()).
#pragma once

#include <gtest/gtest.h>

#include "testpeers/http_peer.h"

namespace testpeers {

template <class Base = ::testing::Test>
class HttpPeerTest : public Base {
protected:
    static void SetUpTestSuite() { peer_ = new HttpPeer(); }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override
    {
        Base::SetUp();
        ASSERT_NE(peer_, nullptr) << "the suite's SetUpTestSuite did not start the peer";
        ASSERT_TRUE(peer_->Started()) << peer_->Failure();
    }

    static inline HttpPeer* peer_ = nullptr;
};

}  // namespace testpeers
