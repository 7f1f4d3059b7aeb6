/*
 * Exercises the instruction lists and edges of blocks, the graph analyses built on them, and the
 * object pool. The analyses depend on a fixed order of calls: edges first, then PostOrder from the
 * entry, then ComputeDominators on that list, and last ComputeDominanceFrontiers, which follows
 * the dominators. Small hand-made graphs pin exact results, duplicates included, while random
 * graphs are compared with separately computed answers. The pool tests count destructor runs and
 * compare addresses to see when storage is merged, kept or reused.
 */
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "ir_fixture.h"
#include "shader_recompiler/ir/basic_block.h"
#include "support/assertion.h"

namespace Shader::IR {
namespace {

using BlockTest = IrFixture;
using BlockDeathTest = IrFixture;

// Flattens the list to its opcodes, so that one comparison checks both order and length.
std::vector<Opcode> OpcodesOf(const Block& block) {
    std::vector<Opcode> result;
    for (const Inst& inst : block) {
        result.push_back(inst.GetOpcode());
    }
    return result;
}

TEST_F(BlockTest, PrependNewInstPlacesBeforeThePosition) {
    Block* block = NewBlock();
    // In an empty block end() is the only position. The returned iterator must stay valid through
    // later insertions, as it serves as the position for SetM0 below.
    const auto only = block->PrependNewInst(block->end(), Opcode::Barrier);
    EXPECT_EQ(OpcodesOf(*block), std::vector<Opcode>{Opcode::Barrier});
    EXPECT_EQ(only->GetParent(), block);
    block->PrependNewInst(block->begin(), Opcode::Prologue);
    block->AppendNewInst(Opcode::Epilogue, {});
    // The trailing 3 is the flags word, read back below through Flags; the braces hold the
    // arguments.
    block->PrependNewInst(only, Opcode::SetM0, {Value{4u}}, 3);
    EXPECT_EQ(OpcodesOf(*block), (std::vector<Opcode>{Opcode::Prologue, Opcode::SetM0,
                                                      Opcode::Barrier, Opcode::Epilogue}));
    EXPECT_EQ(block->Instructions().size(), 4u);
    const Inst& set_m0 = *std::next(block->begin());
    EXPECT_EQ(set_m0.Flags<u32>(), 3u);
    EXPECT_EQ(set_m0.Arg(0), Value{4u});

    // A copy goes where it is asked and takes the base's arguments.
    const auto copy = block->PrependNewInst(block->end(), set_m0);
    EXPECT_EQ(copy->GetOpcode(), Opcode::SetM0);
    EXPECT_EQ(copy->Arg(0), Value{4u});
    EXPECT_EQ(copy->GetParent(), block);
}

TEST_F(BlockTest, EmptyPhiNeedsNoArguments) {
    Block* block = NewBlock();
    // Phi is exempt from a fixed argument count: its operands come later, one for each incoming
    // edge, whereas IAdd32 with too few arguments stops.
    const auto phi = block->PrependNewInst(block->end(), Opcode::Phi);
    EXPECT_EQ(phi->NumArgs(), 0u);
}

TEST_F(BlockDeathTest, BrokenInvariantsStop) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    // IAdd32 takes two arguments. The message names PrependNewInst because AppendNewInst inserts
    // through it, and the count is checked there.
    EXPECT_ASSERTION_STOP(a->AppendNewInst(Opcode::IAdd32, {Value{1u}}),
                          "basic_block.cpp:[0-9]+ PrependNewInst: Unreachable code!\n"
                          "Invalid number of arguments 1 in IAdd32\n");
    a->AddBranch(b);
    EXPECT_ASSERTION_STOP(a->AddBranch(b), "AddBranch: Unreachable code!\nSuccessor already "
                                           "inserted\n");
    Block* c = NewBlock();
    // Plants the predecessor without the matching successor. The successor check then passes, and
    // only the predecessor check can stop the call.
    c->ImmPredecessors().push_back(a);
    EXPECT_ASSERTION_STOP(a->AddBranch(c), "AddBranch: Unreachable code!\nPredecessor already "
                                           "inserted\n");
}

TEST_F(BlockTest, DiamondPostOrderDominatorsAndFrontiers) {
    Block* a = NewBlock();
    Block* b = NewBlock();
    Block* c = NewBlock();
    Block* d = NewBlock();
    a->AddBranch(b);
    a->AddBranch(c);
    b->AddBranch(d);
    c->AddBranch(d);
    const BlockList order = PostOrder(a);
    // A block is listed after the successors reached through it. The walk goes a, b, d and
    // finishes d first, then b; c finds d already visited and follows, and the entry a closes the
    // list.
    EXPECT_EQ(order, (BlockList{d, b, c, a}));
    for (u32 i = 0; i < order.size(); ++i) {
        // PostOrder also stores the position in each block, so here d holds 0 and a holds 3.
        EXPECT_EQ(order[i]->PostOrderNumber(), i);
    }
    ComputeDominators(order);
    // The entry has no dominator above it and is recorded as its own, which gives walks up the
    // chain a place to end.
    EXPECT_EQ(a->ImmediateDominator(), a);
    EXPECT_EQ(b->ImmediateDominator(), a);
    EXPECT_EQ(c->ImmediateDominator(), a);
    // Paths to d run through b or c, so neither dominates it, and the nearest block common to both
    // paths is a.
    EXPECT_EQ(d->ImmediateDominator(), a);
    ComputeDominanceFrontiers(order);
    // b dominates itself, a predecessor of d, but not d, which c also reaches. That puts d on the
    // frontier of both b and c.
    EXPECT_EQ(b->DominanceFrontier(), BlockList{d});
    EXPECT_EQ(c->DominanceFrontier(), BlockList{d});
    // a dominates the whole graph, so no edge leaves its region, and d has no successors at all.
    EXPECT_TRUE(a->DominanceFrontier().empty());
    EXPECT_TRUE(d->DominanceFrontier().empty());
}

TEST_F(BlockTest, SingleBlockIsItsOwnPostOrderAndDominator) {
    Block* a = NewBlock();
    const BlockList order = PostOrder(a);
    EXPECT_EQ(order, BlockList{a});
    EXPECT_EQ(a->PostOrderNumber(), 0u);
    ComputeDominators(order);
    EXPECT_EQ(a->ImmediateDominator(), a);
}

TEST_F(BlockTest, LoopHeaderAppearsTwiceInTheFrontierOfTheBlockDominatingBothLatches) {
    Block* e = NewBlock();
    Block* h = NewBlock();
    Block* x = NewBlock();
    Block* l1 = NewBlock();
    Block* l2 = NewBlock();
    Block* exit = NewBlock();
    e->AddBranch(h);
    h->AddBranch(x);
    h->AddBranch(exit);
    x->AddBranch(l1);
    x->AddBranch(l2);
    l1->AddBranch(h);
    l2->AddBranch(h);
    const BlockList order = PostOrder(e);
    ComputeDominators(order);
    ComputeDominanceFrontiers(order);
    // Frontiers are lists and aren't freed of duplicates: x dominates l1 and l2, and each edge
    // back to h adds h once more. Code that uses a frontier has to cope with repeats.
    EXPECT_EQ(x->DominanceFrontier(), (BlockList{h, h}));
    EXPECT_EQ(l1->DominanceFrontier(), BlockList{h});
    // A loop header lies on its own frontier, since it dominates both latches but doesn't strictly
    // dominate itself. The edge from e adds nothing, as e is the immediate dominator of h.
    EXPECT_EQ(h->DominanceFrontier(), (BlockList{h, h}));
}

// Random control-flow graphs: dominators against Boost's Lengauer-Tarjan,
// frontiers against the definition. No edge enters the entry block.
TEST_F(BlockTest, RandomGraphsMatchIndependentDominatorsAndFrontiers) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
    using Vertex = boost::graph_traits<Graph>::vertex_descriptor;
    // The fixed seed makes the sequence repeatable, so the round number in a failure message leads
    // back to the same graph.
    std::mt19937 rng{20261217};
    constexpr int NumGraphs = 300;
    for (int round = 0; round < NumGraphs; ++round) {
        // Ends the life of the previous round's blocks. Pointers must not be carried over, which
        // is why the vector of blocks is declared inside the loop.
        pools.ReleaseContents();
        const std::size_t n = std::uniform_int_distribution<std::size_t>{1, 14}(rng);
        std::vector<Block*> blocks;
        for (std::size_t i = 0; i < n; ++i) {
            blocks.push_back(NewBlock());
        }
        std::vector<std::pair<std::size_t, std::size_t>> edges;
        // With a single block the target range {1, n - 1} would be {1, 0}, which the distribution
        // doesn't allow. Starting targets at 1 is also what keeps edges out of the entry.
        for (std::size_t from = 0; from < n && n > 1; ++from) {
            const int count = std::uniform_int_distribution<int>{0, 3}(rng);
            for (int e = 0; e < count; ++e) {
                const std::size_t to = std::uniform_int_distribution<std::size_t>{1, n - 1}(rng);
                auto& succs = blocks[from]->ImmSuccessors();
                // AddBranch stops on a successor it already has, so a repeated target is dropped.
                // A block therefore ends up with up to three successors, sometimes fewer than
                // drawn; self-loops are allowed.
                if (std::ranges::find(succs, blocks[to]) != succs.end()) {
                    continue;
                }
                blocks[from]->AddBranch(blocks[to]);
                edges.emplace_back(from, to);
            }
        }
        const auto index_of = [&](const Block* block) {
            return static_cast<std::size_t>(std::ranges::find(blocks, block) - blocks.begin());
        };

        // Reachability by a plain flood fill.
        std::vector<bool> reachable(n, false);
        reachable[0] = true;
        // Passes over the edges repeat until one marks nothing new, so the order in which edges
        // were drawn doesn't matter.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [from, to] : edges) {
                if (reachable[from] && !reachable[to]) {
                    reachable[to] = grew = true;
                }
            }
        }

        const BlockList order = PostOrder(blocks[0]);
        // A walk leaves nothing behind that changes the next one.
        EXPECT_EQ(PostOrder(blocks[0]), order) << "round " << round;
        ComputeDominators(order);
        ComputeDominanceFrontiers(order);
        std::vector<bool> listed(n, false);
        for (const Block* block : order) {
            EXPECT_FALSE(listed[index_of(block)]) << "listed twice";
            listed[index_of(block)] = true;
        }
        // Equality in both directions: every reachable block is in the order, and no unreachable
        // one is.
        EXPECT_EQ(listed, reachable) << "round " << round;
        EXPECT_EQ(order.back(), blocks[0]);

        // This Boost release mishandles vertices unreachable from the entry,
        // so it gets the reachable part only, renumbered.
        std::vector<std::size_t> boost_index(n, n);
        // The two tables are inverses. With four blocks and block 1 unreachable, block_of is {0,
        // 2, 3} and boost_index is {0, 4, 1, 2}, where n, here 4, marks a block without a Boost
        // vertex.
        std::vector<std::size_t> block_of;
        for (std::size_t i = 0; i < n; ++i) {
            if (reachable[i]) {
                boost_index[i] = block_of.size();
                block_of.push_back(i);
            }
        }
        Graph graph{block_of.size()};
        for (const auto& [from, to] : edges) {
            // Testing the source is enough: the target of an edge from a reachable block is
            // reachable too, so boost_index[to] is a real vertex.
            if (reachable[from]) {
                boost::add_edge(boost_index[from], boost_index[to], graph);
            }
        }
        std::vector<Vertex> boost_idom(block_of.size(), boost::graph_traits<Graph>::null_vertex());
        boost::lengauer_tarjan_dominator_tree(
            graph, boost::vertex(0, graph),
            boost::make_iterator_property_map(boost_idom.begin(),
                                              boost::get(boost::vertex_index, graph)));
        std::vector<std::size_t> idom(n, 0);
        // Starts at 1 because Boost leaves the entry's dominator at null_vertex, which can't index
        // block_of; idom[0] keeps the 0 that ends the chain walks below.
        for (std::size_t i = 1; i < block_of.size(); ++i) {
            idom[block_of[i]] = block_of[boost_idom[i]];
        }

        EXPECT_EQ(blocks[0]->ImmediateDominator(), blocks[0]);
        for (std::size_t i = 1; i < n; ++i) {
            if (!reachable[i]) {
                // Blocks missing from the post order get no dominator, so null is how unreachable
                // blocks are told apart.
                EXPECT_EQ(blocks[i]->ImmediateDominator(), nullptr);
                continue;
            }
            ASSERT_NE(blocks[i]->ImmediateDominator(), nullptr) << "round " << round;
            EXPECT_EQ(index_of(blocks[i]->ImmediateDominator()), idom[i])
                << "round " << round << " block " << i;
        }

        // x dominates y when x is on y's dominator chain.
        const auto dominates = [&](std::size_t x, std::size_t y) {
            // Climbs from y towards the entry and ends there, as block 0 closes every reachable
            // chain. The first step compares y with itself, so a block dominates itself. Only
            // reachable blocks may be passed, because the idom of others is a meaningless 0.
            for (std::size_t walk = y;; walk = idom[walk]) {
                if (walk == x) {
                    return true;
                }
                if (walk == 0) {
                    return false;
                }
            }
        };
        for (std::size_t x = 0; x < n; ++x) {
            if (!reachable[x]) {
                continue;
            }
            std::set<std::size_t> expected;
            for (std::size_t y = 0; y < n; ++y) {
                if (!reachable[y]) {
                    continue;
                }
                for (const Block* pred : blocks[y]->ImmPredecessors()) {
                    const std::size_t p = index_of(pred);
                    // The definition: x dominates a predecessor of y but doesn't strictly dominate
                    // y. The x == y case lets a loop header be on its own frontier. Unreachable
                    // predecessors are skipped, though AddBranch recorded them like others.
                    if (reachable[p] && dominates(x, p) && (x == y || !dominates(x, y))) {
                        expected.insert(y);
                    }
                }
            }
            // A set, because the frontier may name a block once per incoming edge while the
            // definition says only whether it belongs.
            std::set<std::size_t> actual;
            for (const Block* block : blocks[x]->DominanceFrontier()) {
                actual.insert(index_of(block));
            }
            EXPECT_EQ(actual, expected) << "round " << round << " block " << x;
        }
    }
}

// Reports each destruction through a counter owned by the test. The counter is declared before the
// pool, so it is still alive when the pool's destructor runs.
struct Counted {
    explicit Counted(int& destroyed_) : destroyed{&destroyed_} {}
    ~Counted() {
        ++*destroyed;
    }
    int* destroyed;
};

TEST(ObjectPool, ReleaseMergesFilledChunksIntoOne) {
    int destroyed = 0;
    Common::ObjectPool<Counted> pool{2};
    // Five objects don't fit in a first chunk of two, so the release finds several chunks to
    // merge.
    for (int i = 0; i < 5; ++i) {
        pool.Create(destroyed);
    }
    pool.ReleaseContents();
    EXPECT_EQ(destroyed, 5);
    // One chunk of 2 + 2 * 2 objects now holds six in a row.
    const Counted* first = pool.Create(destroyed);
    for (int i = 1; i < 6; ++i) {
        // Consecutive addresses show that the six objects share one chunk, with no gap or second
        // allocation between them.
        EXPECT_EQ(pool.Create(destroyed), first + i);
    }
    pool.ReleaseContents();
    // Five from the first release and six from this one. The next object then lands at the start
    // of the same chunk.
    EXPECT_EQ(destroyed, 11);
    EXPECT_EQ(pool.Create(destroyed), first);
}

TEST(ObjectPool, RoundsThatFillItExactlyAllocateOnlyOnce) {
    int destroyed = 0;
    Common::ObjectPool<Counted> pool{2};
    const Counted* first = pool.Create(destroyed);
    pool.Create(destroyed); // the last slot: a spare chunk is taken
    // Read only after the second object, since filling the chunk is what raises the capacity; an
    // earlier reading would make the later comparisons fail.
    const std::size_t capacity = pool.Capacity();
    for (int round = 0; round < 3; ++round) {
        pool.ReleaseContents();
        EXPECT_EQ(pool.Capacity(), capacity) << "round " << round;
        EXPECT_EQ(pool.Create(destroyed), first);
        pool.Create(destroyed);
        EXPECT_EQ(pool.Capacity(), capacity) << "round " << round;
    }
    pool.ReleaseContents();
    // Two objects for each of four releases: three at the start of the rounds and this last one.
    EXPECT_EQ(destroyed, 8);
}

TEST(ObjectPool, ReleaseWithUnfilledFirstChunkKeepsIt) {
    int destroyed = 0;
    {
        Common::ObjectPool<Counted> pool{4};
        const Counted* first = pool.Create(destroyed);
        pool.Create(destroyed);
        pool.ReleaseContents();
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(pool.Create(destroyed), first);
    }
    // Two went with the release; the third, created after it, is destroyed by the pool itself at
    // the end of the scope.
    EXPECT_EQ(destroyed, 3);
}

} // namespace
} // namespace Shader::IR
