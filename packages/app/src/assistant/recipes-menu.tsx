// The recipes button of an ask box: "On this recording" first where the box is about one, then
// "Across your recordings"; each group lists the user's saved recipes, then the built-in ones.
// The last row opens the recipes' settings section.
import { dataOr, useCachedData } from "@zuvo/api-client";
import { MagicWand } from "@zuvo/icons";
import { cn } from "@zuvo/ui";
import { useFrame } from "../frame/overlays";
import { recipesFor, type Recipe } from "../home/logic";
import { useTranslator } from "../i18n/react";
import { recipeGroups } from "./ask-choices";
import { MENU_GROUP, MENU_ITEM, MenuButton } from "./menu-button";
import { addChatTexts } from "../i18n/catalogs/chats-en";

addChatTexts();

export function RecipesMenu({ aboutRecording, disabled = false, onRun }: { aboutRecording: boolean; disabled?: boolean; onRun: (recipe: Recipe) => void }) {
  const t = useTranslator();
  const frame = useFrame();
  return (
    <MenuButton label={t("home.recipes")} icon={<MagicWand />} disabled={disabled}>
      {(close) => (
        <>
          <SavedRecipes aboutRecording={aboutRecording} onRun={(r) => (close(), onRun(r))} />
          <div className="my-1 border-t border-line" />
          <button type="button" role="menuitem" className={cn(MENU_ITEM, "text-soft")} onClick={() => (close(), frame?.openSettings("recipes"))}>
            {t("home.makeRecipes")}
          </button>
        </>
      )}
    </MenuButton>
  );
}

function SavedRecipes({ aboutRecording, onRun }: { aboutRecording: boolean; onRun: (recipe: Recipe) => void }) {
  const t = useTranslator();
  const saved = useCachedData("recipes.list", (c) => c.recipes.list({}));
  const list = dataOr(saved.result, []) as unknown;
  const mine = Array.isArray(list) ? (list as Recipe[]) : [];
  return (
    <>
      {recipeGroups(aboutRecording).map((over) => {
        const title = over === "recording" ? t("chats.onThisRecording") : t("home.acrossRecordings");
        return (
          <div key={over} role="group" aria-label={title} data-recipes={over}>
            <div className={MENU_GROUP}>{title}</div>
            {recipesFor(over, mine, t).map((r, i) => (
              <button key={`${r.name}:${i}`} type="button" role="menuitem" className={MENU_ITEM} onClick={() => onRun(r)}>
                <span dir="auto">{r.name}</span>
              </button>
            ))}
          </div>
        );
      })}
    </>
  );
}
