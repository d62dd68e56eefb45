// The object that carries the precompiled gtest headers of the test targets.
