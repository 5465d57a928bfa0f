/*
 * Keeps one unowned pointer, null until set, in a plain global.
 */
#include "app/modal_answers.h"

namespace {

ModalAnswers* g_modalAnswers = nullptr;

}  // namespace

void setModalAnswers(ModalAnswers* answers) {
    g_modalAnswers = answers;
}

ModalAnswers* modalAnswers() {
    return g_modalAnswers;
}
