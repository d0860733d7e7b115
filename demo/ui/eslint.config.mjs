// The bundled page's scripts are classic scripts that share one global scope, so what one file
// leaves global for another must be said, not happen by accident.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["*.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        ...globals.browser,
        // The native objects the program gives the page.
        _pavo: "readonly",
        pavo_cef: "readonly",
        desktop: "readonly",
        core: "readonly",
        // What one of the page's own scripts gives the others (window.NAME = ...).
        $: "readonly",
        PavoAccounts: "readonly",
        PavoAnnounce: "readonly",
        PavoMailAlert: "readonly",
        PavoMailCore: "readonly",
        PavoMailCompose: "readonly",
        PavoMailHtml: "readonly",
        PavoMailSafe: "readonly",
        PavoMailView: "readonly",
        PavoMailIdentity: "readonly",
        PavoMailRecipients: "readonly",
        PavoMailList: "readonly",
        PavoMailDialog: "readonly",
        PavoMailPage: "readonly",
        // purify.min.js, copied in by the build.
        DOMPurify: "readonly",
      },
    },
    rules: {
      "no-implicit-globals": ["error", { lexicalBindings: true }],
    },
  },
];
