// Network generation, round by round. Each species is matched against each
// reactant pattern once, when it is registered; a rule then fires on the
// tuples of matching species that hold at least one species of the last
// round. The orderings of one multiset of species are handled together, at
// the first of them the enumeration meets, so that each reaction's distinct
// events are counted in one place (rule.h).
//
// Threads: a round is two phases on a fixed pool of workers, each followed
// or accompanied by serial work on the calling thread. Matching: workers
// match the round's species, and the caller appends the embeddings in
// species order. Firing: workers take tuples from one cursor in chunks and
// apply the rule (copying, rewriting, labelling the products, counting their
// molecules), reading only what stays fixed during the round: the species
// known before it, their embeddings and molecule counts. The caller merges
// the chunks strictly in cursor order, and only the merge touches the
// registry: it looks the products up, numbers new species, adds reactions
// and checks the limits. So species, reactions, limits and faults come out
// exactly as with one thread, whatever the number of threads.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "network/firing_queue.h"
#include "network/molecule_counter.h"
#include "network/tuple_cursor.h"
#include "network/worker_pool.h"
#include "qrtcore/network.h"
#include "qrtcore/ullmann.h"
#include "rules/rule_application.h"

namespace QRTcore {

std::optional<std::size_t> ReactionNetwork::find(std::string const& label) const {
    auto const found = index_of_label.find(label);
    if (found == index_of_label.end()) return std::nullopt;
    return found->second;
}

namespace {

using network_detail::Chunk;
using network_detail::Firing;
using network_detail::FiringQueue;
using network_detail::MoleculeCount;
using network_detail::MoleculeCounter;
using network_detail::NEW;
using network_detail::PatternMatches;
using network_detail::Tuple;
using network_detail::TupleCursor;
using network_detail::WorkerPool;

}  // namespace

class NetworkGenerator {
public:
    NetworkGenerator(std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                     std::function<void(NetworkProgress const&)> const& progress, std::size_t threads)
        : rules(rules), limits(limits), progress(progress), network(new ReactionNetwork),
          counter(limits), pool(threads) {
        matches.resize(rules.size());
        for (std::size_t r = 0; r < rules.size(); ++r) matches[r].resize(rules[r]->get_reactants().size());
        workers.reserve(pool.size());
        for (std::size_t w = 0; w < pool.size(); ++w) {
            workers.emplace_back(limits);
            for (Rule const* rule : rules) workers.back().appliers.emplace_back(*rule);
        }
    }

    std::string add_seed(PatternGraph const& seed) {
        if (seed.size() == 0 || !is_connected(seed)) {
            return "seed species '" + seed.get_QRT2_string() + "' is not one connected complex";
        }
        auto copy = std::unique_ptr<PatternGraph>(new PatternGraph(seed));
        std::string const label = copy->get_label();
        if (network->index_of_label.count(label) > 0) {
            return "seed species '" + seed.get_QRT2_string() + "' is given twice";
        }
        MoleculeCount count = counter.count(*copy);
        register_species(std::move(copy), std::move(count));
        return {};
    }

    std::unique_ptr<ReactionNetwork> run() {
        std::size_t round_start = 0;  // first species not yet fired on
        bool first = true;
        while (true) {
            std::size_t const round_end = network->species.size();
            if (!first && round_start == round_end) break;  // closure
            if (limits.rounds && network->rounds >= *limits.rounds) {
                note_limit(limit_name(&NetworkLimits::rounds));
                break;
            }
            ++network->rounds;
            freeze(round_end);
            match_round(round_start, round_end);
            if (!stopped) fire_round(round_start, round_end, first);
            report();
            round_start = round_end;
            first = false;
            if (stopped) break;
        }
        if (!fault.empty()) return nullptr;
        return std::move(network);
    }

    std::string const& get_fault() const { return fault; }
    bool ran_out_of_memory() const { return out_of_memory; }

private:
    // What one thread fires with.
    struct Worker {
        explicit Worker(NetworkLimits const& limits) : counter(limits) {}
        std::vector<RuleApplier> appliers;  // one per rule
        MoleculeCounter counter;
    };

    // ---- Species ----------------------------------------------------------

    std::size_t register_species(std::unique_ptr<PatternGraph> graph, MoleculeCount count) {
        std::size_t const index = network->species.size();
        std::string label = graph->get_label();
        network->index_of_label.emplace(label, index);
        std::string text = graph->get_QRT2_string();
        counts.push_back(std::move(count));
        network->species.push_back(NetworkSpecies{std::move(graph), std::move(label), std::move(text)});
        return index;
    }

    // Extends what workers read during the round to the species known at
    // its start; the merge grows the network, never these.
    void freeze(std::size_t round_end) {
        for (std::size_t s = graphs.size(); s < round_end; ++s) {
            graphs.push_back(network->species[s].graph.get());
            frozen_counts.push_back(counts[s]);
            // The graph's cached label: it stays where it is while the graph lives.
            frozen_index.emplace(graphs.back()->get_label(), s);
        }
    }

    // Matches the round's species on the pool, then keeps the embeddings in
    // species order; the first fault in that order is the one reported.
    void match_round(std::size_t round_start, std::size_t round_end) {
        struct Found {
            std::vector<std::unique_ptr<List<Map>>> maps;  // per rule and pattern, in order
            std::optional<std::size_t> out_of_memory_in;   // the rule whose matching ran out
            std::exception_ptr error;
        };
        std::vector<Found> found(round_end - round_start);
        std::atomic<std::size_t> next{round_start};
        pool.run([&](std::size_t) {
            for (std::size_t s = next++; s < round_end; s = next++) {
                try {
                    match_species(s, found[s - round_start].maps, found[s - round_start].out_of_memory_in);
                } catch (...) {
                    found[s - round_start].error = std::current_exception();
                }
            }
        });
        for (std::size_t s = round_start; s < round_end; ++s) {
            Found& of_s = found[s - round_start];
            if (of_s.error) std::rethrow_exception(of_s.error);
            if (of_s.out_of_memory_in) {
                fail("memory ran out while matching rule '" + rules[*of_s.out_of_memory_in]->get_name() + "'");
                out_of_memory = true;
                return;
            }
            std::size_t at = 0;
            for (std::size_t r = 0; r < rules.size(); ++r) {
                for (std::size_t i = 0; i < matches[r].size(); ++i) {
                    auto& maps = of_s.maps[at++];
                    if (maps->empty()) continue;
                    matches[r][i].species.push_back(s);
                    matches[r][i].maps.push_back(std::move(maps));
                }
            }
        }
    }

    // On any thread: reads only the frozen graph of `s` and the rules.
    void match_species(std::size_t s, std::vector<std::unique_ptr<List<Map>>>& into,
                       std::optional<std::size_t>& out_of_memory_in) const {
        for (std::size_t r = 0; r < rules.size(); ++r) {
            auto const& patterns = rules[r]->get_reactants();
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                into.push_back(std::make_unique<List<Map>>());
                auto const status =
                    rules[r]->get_analysis().find_embeddings(i, *patterns[i], *graphs[s], *into.back());
                if (status == rule_detail::MatchStatus::out_of_memory) {
                    out_of_memory_in = r;
                    return;
                }
            }
        }
    }

    // ---- Firing -----------------------------------------------------------

    void fire_round(std::size_t round_start, std::size_t round_end, bool first) {
        TupleCursor cursor(matches, round_start, round_end, first);
        FiringQueue queue(cursor, pool.size());
        std::exception_ptr error;  // from the merge (a progress callback's, say)
        pool.run([&](std::size_t w) {
            if (w == 0) {
                lead(queue, round_start, error);
            } else {
                follow(queue, w, round_start);
            }
        });
        if (error) std::rethrow_exception(error);
        if (queue.error) std::rethrow_exception(queue.error);
    }

    // The calling thread: merges chunks in order as they are done, and fires
    // chunks itself while the next one to merge is still being fired.
    void lead(FiringQueue& queue, std::size_t round_start, std::exception_ptr& error) {
        std::unique_lock<std::mutex> lock(queue.mutex);
        while (true) {
            if (!queue.pending.empty() && queue.pending.front()->done) {
                std::unique_ptr<Chunk> chunk = std::move(queue.pending.front());
                queue.pending.pop_front();
                lock.unlock();
                queue.space.notify_one();
                try {
                    merge(*chunk);
                } catch (...) {
                    error = std::current_exception();
                    stopped = true;
                }
                if (chunk->worker == 0) chunk.reset();
                lock.lock();
                if (chunk) hand_back(queue, std::move(chunk));
                if (stopped) break;
                continue;
            }
            if (queue.stop || (queue.exhausted && queue.pending.empty())) break;
            Chunk* const chunk = queue.exhausted || queue.full() ? nullptr : queue.take();
            if (chunk == nullptr) {
                // Nothing to take (or memory ran out taking it: `stop`): wait
                // for a chunk in flight, if there is one to wait for.
                if (!queue.stop && (!queue.exhausted || !queue.pending.empty())) queue.ready.wait(lock);
                continue;
            }
            lock.unlock();
            fire_chunk(*chunk, 0, round_start, queue.stop);
            lock.lock();
            chunk->done = true;
        }
        // Workers waiting for room would otherwise wait for a merge that
        // no longer comes.
        queue.stop = true;
        queue.space.notify_all();
    }

    // Gives a merged chunk to its worker to destroy; with no memory for
    // that, destroys it here. Called with the queue's mutex held.
    static void hand_back(FiringQueue& queue, std::unique_ptr<Chunk> chunk) {
        try {
            queue.merged[chunk->worker].push_back(std::move(chunk));
        } catch (std::bad_alloc const&) {
            chunk.reset();
        }
    }

    void follow(FiringQueue& queue, std::size_t w, std::size_t round_start) {
        std::unique_lock<std::mutex> lock(queue.mutex);
        while (!queue.stop && !queue.exhausted) {
            if (queue.full()) {
                queue.space.wait(lock);
                continue;
            }
            Chunk* const chunk = queue.take();
            if (chunk == nullptr) break;
            chunk->worker = w;
            std::vector<std::unique_ptr<Chunk>> finished;
            finished.swap(queue.merged[w]);
            lock.unlock();
            finished.clear();
            fire_chunk(*chunk, w, round_start, queue.stop);
            lock.lock();
            chunk->done = true;
            queue.ready.notify_one();
        }
        // The cursor is exhausted: the lead may be waiting for nothing but that.
        queue.ready.notify_one();
    }

    void fire_chunk(Chunk& chunk, std::size_t w, std::size_t round_start, std::atomic<bool> const& stop) {
        try {
            chunk.firings.resize(chunk.tuples.size());
        } catch (...) {
            chunk.error = std::current_exception();
            return;
        }
        for (std::size_t t = 0; t < chunk.tuples.size() && !stop; ++t) {
            Firing& firing = chunk.firings[t];
            try {
                fire(workers[w], chunk.tuples[t], round_start, firing);
            } catch (...) {
                firing.error = std::current_exception();
            }
        }
    }

    // The position of `species` among pattern i's matching species, if it matches.
    std::optional<std::size_t> match_position(std::size_t r, std::size_t i, std::size_t species) const {
        auto const& list = matches[r][i].species;
        auto const at = std::lower_bound(list.begin(), list.end(), species);
        if (at == list.end() || *at != species) return std::nullopt;
        return static_cast<std::size_t>(at - list.begin());
    }

    // Whether `ordering` is the first ordering of its multiset that the
    // enumeration meets: the one whose first species of this round comes
    // earliest, then the lexicographically smallest.
    bool is_first_ordering(std::size_t r, std::vector<std::size_t> const& ordering,
                           std::vector<std::size_t> const& multiset, std::size_t round_start) const {
        if (ordering.size() < 2) return true;
        auto const key = [&](std::vector<std::size_t> const& t) {
            std::size_t pivot = 0;
            while (t[pivot] < round_start) ++pivot;  // some species of t is of this round
            return std::make_pair(pivot, t);
        };
        auto const mine = key(ordering);
        bool first = true;
        for_each_ordering(
            multiset,
            [&](std::size_t i, std::size_t species) {
                return match_position(r, i, species).has_value();
            },
            [&](std::vector<std::size_t> const& other) {
                first = !(key(other) < mine);
                return first;
            });
        return first;
    }

    // On any thread: applies rule `tuple.rule` to every ordering of the
    // tuple's multiset, reading only the frozen round; writes `firing` alone.
    void fire(Worker& worker, Tuple const& tuple, std::size_t round_start, Firing& firing) const {
        std::size_t const r = tuple.rule;
        std::size_t const k = tuple.species.size();
        firing.rule = r;
        firing.multiset = tuple.species;
        std::vector<std::size_t>& multiset = firing.multiset;
        std::sort(multiset.begin(), multiset.end());
        if (!is_first_ordering(r, tuple.species, multiset, round_start)) return;
        // A rule that always joins its reactants into one complex breaks a
        // molecule limit before any copy is made.
        if (rules[r]->makes_one_complex() && worker.counter.needed()) {
            MoleculeCount joined;
            for (std::size_t s : multiset) joined.add(frozen_counts[s]);
            firing.limit = worker.counter.broken_by(joined);
            if (firing.limit != nullptr) {
                firing.kind = Firing::Kind::dropped;
                return;
            }
        }
        // Distinct species of the multiset, numbered for the applier.
        std::vector<std::size_t> distinct;
        std::vector<std::uint32_t> copies;
        for (std::size_t s : multiset) {
            if (distinct.empty() || distinct.back() != s) {
                distinct.push_back(s);
                copies.push_back(0);
            }
            ++copies.back();
        }
        RuleApplier& applier = worker.appliers[r];
        applier.begin(copies);
        OutcomeCollector collector;
        bool failed = false;
        std::vector<PatternGraph const*> reactants(k);
        std::vector<InstanceKey> instances(k);
        std::vector<List<Map> const*> embeddings(k);
        for_each_ordering(
            multiset,
            [&](std::size_t i, std::size_t species) {
                return match_position(r, i, species).has_value();
            },
            [&](std::vector<std::size_t> const& other) {
                std::vector<std::uint32_t> used(distinct.size(), 0);
                for (std::size_t i = 0; i < k; ++i) {
                    std::size_t const s = other[i];
                    auto const d = static_cast<std::uint32_t>(
                        std::lower_bound(distinct.begin(), distinct.end(), s) - distinct.begin());
                    reactants[i] = graphs[s];
                    instances[i] = InstanceKey{d, used[d]++};
                    embeddings[i] = matches[r][i].maps[*match_position(r, i, s)].get();
                }
                failed = !applier.apply_all(reactants, instances, embeddings, collector);
                return !failed;
            });
        if (failed) {
            firing.kind = Firing::Kind::failed;
            firing.fault = applier.get_fault();
            return;
        }
        firing.kind = Firing::Kind::reacted;
        firing.outcomes = collector.take(applier.get_divisor());
        // Products the round started with are dropped here, by the thread
        // whose block pool they came from; only new ones travel to the merge.
        for (RuleOutcome& outcome : firing.outcomes) {
            firing.known.emplace_back();
            firing.product_counts.emplace_back();
            for (auto& product : outcome.products) {
                auto const known = frozen_index.find(product->get_label());
                firing.known.back().push_back(known == frozen_index.end() ? NEW : known->second);
                if (known != frozen_index.end()) {
                    product.reset();
                } else if (worker.counter.needed()) {
                    firing.product_counts.back().push_back(worker.counter.count(*product));
                    continue;
                }
                firing.product_counts.back().emplace_back();
            }
        }
    }

    // The index of the species labelled like `product` of `firing`'s
    // outcome o, if known; looked up in the registry as it is now.
    std::optional<std::size_t> index_of(Firing const& firing, std::size_t o, std::size_t p) const {
        std::size_t const known = firing.known[o][p];
        if (known != NEW) return known;
        auto const found = network->index_of_label.find(firing.outcomes[o].products[p]->get_label());
        if (found == network->index_of_label.end()) return std::nullopt;
        return found->second;
    }

    // ---- Merging ----------------------------------------------------------

    // Adds a chunk's firings in order, as one thread would have as it fired them.
    void merge(Chunk& chunk) {
        if (chunk.error) std::rethrow_exception(chunk.error);
        for (Firing& firing : chunk.firings) {
            if (stopped) return;
            if (firing.error) std::rethrow_exception(firing.error);
            dropped_this_firing = false;
            switch (firing.kind) {
                case Firing::Kind::skipped:
                    break;
                case Firing::Kind::dropped:
                    note_limit(firing.limit);
                    drop();
                    break;
                case Firing::Kind::failed:
                    fail("rule '" + rules[firing.rule]->get_name() + "': " + firing.fault);
                    break;
                case Firing::Kind::reacted:
                    for (std::size_t o = 0; o < firing.outcomes.size() && !stopped; ++o) {
                        add_outcome(firing, o);
                    }
                    break;
            }
        }
    }

    void add_outcome(Firing& firing, std::size_t o) {
        RuleOutcome& outcome = firing.outcomes[o];
        std::size_t fresh = 0;
        std::size_t const products = firing.known[o].size();
        for (std::size_t p = 0; p < products; ++p) {
            std::optional<std::size_t> const known = index_of(firing, o, p);
            fresh += known ? 0 : 1;
            if (!counter.needed()) continue;
            // A known species was counted when it was registered.
            MoleculeCount const& count = known ? counts[*known] : firing.product_counts[o][p];
            if (breaks_molecule_limits(count)) {
                drop();
                return;
            }
        }
        if (limits.species && network->species.size() + fresh > *limits.species) {
            note_limit(limit_name(&NetworkLimits::species));
            drop();
            stopped = true;
            return;
        }
        // Checked before any product is registered: a species enters the
        // network only with a reaction that makes it.
        if (limits.reactions && network->reactions.size() >= *limits.reactions) {
            note_limit(limit_name(&NetworkLimits::reactions));
            drop();
            stopped = true;
            return;
        }
        NetworkReaction reaction;
        reaction.reactants = firing.multiset;
        reaction.rule = firing.rule;
        for (std::size_t p = 0; p < products; ++p) {
            std::optional<std::size_t> const known = index_of(firing, o, p);
            reaction.products.push_back(
                known ? *known
                      : register_species(std::move(outcome.products[p]), std::move(firing.product_counts[o][p])));
        }
        std::sort(reaction.products.begin(), reaction.products.end());
        reaction.exact_multiplicity = outcome.multiplicity;
        reaction.multiplicity = outcome.multiplicity.value();
        network->reactions.push_back(std::move(reaction));
        if (network->reactions.size() % 4096 == 0) report();
    }

    bool breaks_molecule_limits(MoleculeCount const& count) {
        char const* const broken = counter.broken_by(count);
        if (broken != nullptr) note_limit(broken);
        return broken != nullptr;
    }

    // Counts a (rule, reactants) firing that lost a reaction, once: each
    // multiset is merged as one firing, so a flag for the current firing is
    // all the memory this needs.
    void drop() {
        if (!dropped_this_firing) ++network->dropped_reactions;
        dropped_this_firing = true;
    }

    void fail(std::string why) {
        if (fault.empty()) fault = std::move(why);
        stopped = true;
    }

    void note_limit(char const* name) {
        auto& reached = network->limits_reached;
        if (std::find(reached.begin(), reached.end(), name) == reached.end()) reached.emplace_back(name);
    }

    void report() {
        if (progress) {
            progress(NetworkProgress{network->rounds, network->species.size(),
                                     network->reactions.size()});
        }
    }

    std::vector<Rule const*> const& rules;
    NetworkLimits const& limits;
    std::function<void(NetworkProgress const&)> const& progress;
    std::unique_ptr<ReactionNetwork> network;
    std::vector<std::vector<PatternMatches>> matches;  // [rule][pattern]; grown between phases only
    MoleculeCounter counter;                           // the caller's
    std::vector<MoleculeCount> counts;                 // per species, when a limit needs them
    // The species known at the start of the round and their counts: what
    // workers read while the merge grows the network.
    std::vector<PatternGraph const*> graphs;
    std::vector<MoleculeCount> frozen_counts;
    std::unordered_map<std::string_view, std::size_t> frozen_index;  // by label, into graphs
    bool dropped_this_firing = false;
    bool stopped = false;
    std::string fault;  // why generation failed; no network is handed out then
    bool out_of_memory = false;
    // Last: the threads end before anything they use.
    std::vector<Worker> workers;
    WorkerPool pool;
};

NetworkResult generate_network(std::vector<PatternGraph const*> const& seeds,
                               std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress,
                               NetworkOptions const& options) {
    NetworkGenerator generator(rules, limits, progress, options.threads);
    for (PatternGraph const* seed : seeds) {
        std::string fault = generator.add_seed(*seed);
        if (!fault.empty()) return NetworkResult{nullptr, std::move(fault)};
    }
    std::unique_ptr<ReactionNetwork> network = generator.run();
    if (network == nullptr) {
        return NetworkResult{nullptr, generator.get_fault(), generator.ran_out_of_memory()};
    }
    return NetworkResult{std::move(network), {}};
}

}  // namespace QRTcore
