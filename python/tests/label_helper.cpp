// Prints the canonical label of each species given, one a line. Arguments:
// the molecule declarations, then "--", then the species in QRT2 text.

#include <cstring>
#include <iostream>

#include "qrtcore/molecule_declarations.h"
#include "qrtcore/qrt2_parser.h"

int main(int argc, char** argv) {
    QRTcore::MoleculeDeclarations molecules;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        QRTcore::DeclarationResult declared = molecules.declare(argv[i]);
        if (!declared.ok()) {
            std::cerr << argv[i] << ": " << declared.message << '\n';
            return 1;
        }
    }
    for (++i; i < argc; ++i) {
        QRTcore::QRT2ParseResult read = QRTcore::parse_QRT2_string(argv[i], molecules.get_molecule_types());
        if (!read.ok()) {
            std::cerr << argv[i] << ": " << read.message << '\n';
            return 1;
        }
        std::cout << read.graph->get_label() << '\n';
    }
    return 0;
}
