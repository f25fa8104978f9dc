#pragma once

// Molecule types declared from text, and species, patterns and rules read
// with them: the fixture the rule, observable and network tests share. A
// text that cannot be read fails the test that gave it, naming the text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/qrt2_parser.h"
#include "qrtcore/rule.h"

class DeclaredMolecules {
public:
    explicit DeclaredMolecules(std::vector<char const*> const& declarations) {
        for (char const* text : declarations) {
            QRTcore::DeclarationResult declared = declarations_.declare(text);
            EXPECT_TRUE(declared.ok()) << text << ": " << declared.message;
        }
    }
    QRTcore::MoleculeDeclarations const& get() const { return declarations_; }

    /// A species (unwritten states take their defaults).
    std::unique_ptr<QRTcore::PatternGraph> species(std::string const& text) const {
        QRTcore::QRT2ParseResult read = QRTcore::parse_QRT2_string(text, declarations_.get_molecule_types());
        EXPECT_TRUE(read.ok()) << text << ": " << read.message;
        return std::move(read.graph);
    }
    /// A pattern (unwritten states mean any state).
    std::unique_ptr<QRTcore::PatternGraph> pattern(std::string const& text) const {
        QRTcore::QRT2ParseResult read = QRTcore::parse_QRT2_pattern(text, declarations_.get_molecule_types());
        EXPECT_TRUE(read.ok()) << text << ": " << read.message;
        return std::move(read.graph);
    }
    /// The first rule `text` gives, named "rule".
    QRTcore::Rule rule(std::string const& text) const {
        QRTcore::RuleReadResult read = QRTcore::read_rule("rule", text, declarations_);
        EXPECT_TRUE(read.ok()) << text << ": " << read.message;
        return std::move(read.rules.at(0));
    }

private:
    QRTcore::MoleculeDeclarations declarations_;
};
