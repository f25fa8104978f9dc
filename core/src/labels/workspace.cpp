// The per-thread workspace of labelling, and the engine setting it copies.

#include <memory>

#include "qrtcore/pattern_graph.h"
#include "labels/workspace.h"

namespace QRTcore {
namespace labelling {

Workspace::~Workspace() {
    DYNFREE(lab, lab_sz);
    DYNFREE(ptn, ptn_sz);
    DYNFREE(orbits, orbits_sz);
    DYNFREE(work, work_sz);
    SG_FREE(graph);
    SG_FREE(canonical_graph);
    nauty_freedyn();
    nautil_freedyn();
    nausparse_freedyn();
    traces_freedyn();
}

namespace {

// The calling thread's engine setting; its workspace holds a copy, which
// the labelling reads.
thread_local PatternGraph::LabelEngine engine_setting = PatternGraph::LabelEngine::by_size;

// Set when this thread's workspace is gone. Labelling may still be asked for
// after that, from the destructor of a static object or of a thread_local
// one made before the workspace; such a call works in a workspace of its own.
thread_local bool workspace_gone = false;

struct WorkspaceHolder {
    Workspace workspace;
    ~WorkspaceHolder() { workspace_gone = true; }
};

}  // namespace

// The calling thread's workspace, or else `fallback`, made for the one call
// (its destructor releases nauty's areas again after the call). Kept out of
// line: inlined, the compiler would address the thread-local object afresh
// at every use of the reference passed down, which in position-independent
// code is a call each.
[[gnu::noinline]] Workspace& workspace(std::unique_ptr<Workspace>& fallback) {
    if (!workspace_gone) {
        thread_local WorkspaceHolder holder;
        return holder.workspace;
    }
    fallback = std::make_unique<Workspace>();
    fallback->engine = engine_setting;
    return *fallback;
}

}  // namespace labelling

PatternGraph::LabelEngine PatternGraph::set_label_engine(LabelEngine engine) {
    LabelEngine const previous = labelling::engine_setting;
    labelling::engine_setting = engine;
    std::unique_ptr<labelling::Workspace> fallback;
    labelling::workspace(fallback).engine = engine;
    return previous;
}

}  // namespace QRTcore
