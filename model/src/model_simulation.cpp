// A model's network as a reaction system, and the model as a network-free
// run (see the header).

#include "qrtcore/model_simulation.h"

#include <memory>
#include <new>
#include <utility>

#include "qrtcore/network_kinetics.h"

namespace QRTcore {

namespace {

// The rules' functional rates as the simulation's rate laws, each reading
// the model's observables by place; the callbacks share `laws`.
RateLaws rate_laws_of(Model const& model, std::shared_ptr<RuleRateLaws> const& laws) {
    RateLaws result;
    result.law_of_rule.assign(model.get_rules().size(), no_rate_law);
    for (std::size_t rule = 0; rule < model.get_rules().size(); ++rule) {
        if (!laws->is_functional(rule)) continue;
        result.law_of_rule[rule] = result.laws.size();
        RateLaw law;
        law.name = "of rule '" + model.get_rules()[rule].rule.get_name() + "' (" + laws->rate_text(rule) + ")";
        law.observables = laws->observables_read(rule);
        law.reads_time = laws->reads_time(rule);
        law.value = [laws, rule](double const* values, double t) { return laws->value(rule, values, t); };
        law.derivatives = [laws, rule](double const* values, double t, double* out) {
            laws->derivatives(rule, values, t, out);
        };
        result.laws.push_back(std::move(law));
    }
    if (result.laws.empty()) result.law_of_rule.clear();
    return result;
}

// The model's observables weighed over `network`'s species: empty, or why
// they cannot be weighed; memory running out throws.
std::string weigh_model_observables(Model const& model, ReactionNetwork const& network,
                                    std::vector<Observable>& out) {
    for (ModelObservable const& observable : model.get_observables()) {
        ObservableWeightsResult weighed = observable_weights(observable.definition, network);
        if (weighed.out_of_memory) throw std::bad_alloc();
        if (!weighed.ok()) return "observable '" + observable.definition.get_name() + "': " + weighed.message;
        out.push_back(Observable{std::move(weighed.weights.name), std::move(weighed.weights.species),
                                 std::move(weighed.weights.weights)});
    }
    return {};
}

}  // namespace

ModelValues model_values(Model const& model) {
    ModelValues values;
    for (ModelParameter const& parameter : model.get_parameters()) values.parameters.push_back(parameter.value);
    for (ModelSeed const& seed : model.get_seeds()) values.seed_amounts.push_back(seed.amount);
    for (ModelRule const& rule : model.get_rules()) values.rate_constants.push_back(rule.rate);
    values.volume = model.get_units().volume;
    return values;
}

Units model_units(Model const& model, ModelValues const& values, ModelRunSettings const& settings) {
    if (settings.volume) return Units{AmountUnit::concentration, *settings.volume};
    if (model.get_units().concentrations) return Units{AmountUnit::concentration, values.volume};
    return Units{};
}

ReactionSystemResult model_reaction_system(Model const& model, ReactionNetwork const& network,
                                           ModelValues const& values, ModelRunSettings settings) {
    ReactionSystemResult failed;
    std::vector<Observable> observables;
    failed.message = weigh_model_observables(model, network, observables);
    if (!failed.ok()) return failed;
    Units const units = model_units(model, values, settings);
    // Constants given replace the laws too: every rule then runs as mass action.
    RateLaws laws;
    if (!settings.rate_constants) {
        laws = rate_laws_of(model, RuleRateLaws::build(model, values.parameters));
        if (!laws.laws.empty()) laws.observables = observables;
    }
    std::vector<double> const& rates = settings.rate_constants ? *settings.rate_constants : values.rate_constants;
    std::vector<double> const& seeds = settings.seed_amounts ? *settings.seed_amounts : values.seed_amounts;
    std::vector<Observable> reported = settings.reported ? std::move(*settings.reported) : std::move(observables);
    return ReactionSystem::from_network(network, rates, seeds, units, std::move(reported), std::move(laws));
}

NetworkFreeModel network_free_model(Model const& model, std::optional<double> volume) {
    NetworkFreeModel out;
    // A functional rate comes from its law; the rule's constant is not read.
    RateLaws laws = rate_laws_of(model, RuleRateLaws::build(model));
    out.laws = std::move(laws.laws);
    out.law_of_rule = std::move(laws.law_of_rule);
    for (ModelRule const& rule : model.get_rules()) out.rules.push_back({&rule.rule, rule.rate});
    for (ModelSeed const& seed : model.get_seeds()) out.seeds.push_back({seed.graph.get(), seed.amount});
    // In the model's order: the laws read them by place.
    for (ModelObservable const& observable : model.get_observables()) out.observables.push_back(&observable.definition);
    ModelRunSettings settings;
    settings.volume = volume;
    out.units = model_units(model, model_values(model), settings);
    return out;
}

}  // namespace QRTcore
