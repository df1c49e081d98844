// The built-in species catalog and the growth stages: what every page needs to name and stage a
// pet without the web pet manifest. Both windows load this module from the shared chunk.

export interface PetSpecies {
  readonly id: string;
  readonly name: string;
  readonly nickname: string;
  readonly category: string;
  readonly color: string;
}

export const k_pet_catalog: readonly PetSpecies[] = [
  { id: 'cat', name: '奶油橘猫', nickname: '麻薯', category: '生活伙伴', color: '#8da580' },
  { id: 'rabbit', name: '垂耳兔', nickname: '奶糖', category: '生活伙伴', color: '#8da580' },
  { id: 'dragon', name: '青芽小龙', nickname: '青团', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'corgi', name: '柯基犬', nickname: '面包', category: '生活伙伴', color: '#8da580' },
  { id: 'red-fox', name: '赤狐', nickname: '枫糖', category: '森林伙伴', color: '#8da580' },
  { id: 'arctic-fox', name: '北极狐', nickname: '雪团', category: '森林伙伴', color: '#8da580' },
  { id: 'red-panda', name: '小熊猫', nickname: '栗栗', category: '森林伙伴', color: '#8da580' },
  { id: 'panda', name: '大熊猫', nickname: '团团', category: '森林伙伴', color: '#8da580' },
  { id: 'brown-bear', name: '棕熊', nickname: '蜜罐', category: '森林伙伴', color: '#8da580' },
  { id: 'polar-bear', name: '北极熊', nickname: '冰糖', category: '森林伙伴', color: '#8da580' },
  { id: 'koala', name: '考拉', nickname: '慢慢', category: '森林伙伴', color: '#8da580' },
  { id: 'otter', name: '水獭', nickname: '泡泡', category: '森林伙伴', color: '#8da580' },
  { id: 'raccoon', name: '浣熊', nickname: '芝麻', category: '森林伙伴', color: '#8da580' },
  { id: 'squirrel', name: '松鼠', nickname: '松果', category: '森林伙伴', color: '#8da580' },
  { id: 'chipmunk', name: '花栗鼠', nickname: '花生', category: '森林伙伴', color: '#8da580' },
  { id: 'hamster', name: '仓鼠', nickname: '米粒', category: '生活伙伴', color: '#8da580' },
  { id: 'hedgehog', name: '刺猬', nickname: '毛栗', category: '森林伙伴', color: '#8da580' },
  { id: 'chinchilla', name: '龙猫', nickname: '灰灰', category: '生活伙伴', color: '#8da580' },
  { id: 'ferret', name: '雪貂', nickname: '奶酪', category: '生活伙伴', color: '#8da580' },
  { id: 'capybara', name: '水豚', nickname: '豆包', category: '森林伙伴', color: '#8da580' },
  { id: 'deer', name: '梅花鹿', nickname: '点点', category: '森林伙伴', color: '#8da580' },
  { id: 'alpaca', name: '羊驼', nickname: '绵绵', category: '生活伙伴', color: '#8da580' },
  { id: 'sheep', name: '小绵羊', nickname: '云绵', category: '生活伙伴', color: '#8da580' },
  { id: 'goat', name: '山羊', nickname: '铃铃', category: '生活伙伴', color: '#8da580' },
  { id: 'shiba', name: '柴犬', nickname: '麦芽', category: '生活伙伴', color: '#8da580' },
  { id: 'cow', name: '奶牛', nickname: '奶昔', category: '生活伙伴', color: '#8da580' },
  { id: 'pig', name: '小香猪', nickname: '桃桃', category: '生活伙伴', color: '#8da580' },
  { id: 'beaver', name: '海狸', nickname: '木木', category: '森林伙伴', color: '#8da580' },
  { id: 'tiger', name: '小老虎', nickname: '虎糖', category: '草原伙伴', color: '#8da580' },
  { id: 'snow-leopard', name: '雪豹', nickname: '雪点', category: '草原伙伴', color: '#8da580' },
  { id: 'elephant', name: '小象', nickname: '朵朵', category: '草原伙伴', color: '#8da580' },
  { id: 'giraffe', name: '长颈鹿', nickname: '斑斑', category: '草原伙伴', color: '#8da580' },
  { id: 'hippo', name: '河马', nickname: '芋圆', category: '草原伙伴', color: '#8da580' },
  { id: 'rhino', name: '犀牛', nickname: '岩岩', category: '草原伙伴', color: '#8da580' },
  { id: 'kangaroo', name: '袋鼠', nickname: '跳跳', category: '草原伙伴', color: '#8da580' },
  { id: 'sloth', name: '树懒', nickname: '悠悠', category: '森林伙伴', color: '#8da580' },
  { id: 'monkey', name: '小猴', nickname: '香蕉', category: '森林伙伴', color: '#8da580' },
  { id: 'penguin', name: '企鹅', nickname: '冰豆', category: '飞羽伙伴', color: '#8da580' },
  { id: 'owl', name: '猫头鹰', nickname: '夜星', category: '飞羽伙伴', color: '#8da580' },
  { id: 'duck', name: '小鸭', nickname: '蛋黄', category: '飞羽伙伴', color: '#8da580' },
  { id: 'chick', name: '小鸡', nickname: '米黄', category: '飞羽伙伴', color: '#8da580' },
  { id: 'parrot', name: '鹦鹉', nickname: '果果', category: '飞羽伙伴', color: '#8da580' },
  { id: 'peacock', name: '孔雀', nickname: '蓝蓝', category: '飞羽伙伴', color: '#8da580' },
  { id: 'flamingo', name: '火烈鸟', nickname: '桃羽', category: '飞羽伙伴', color: '#8da580' },
  { id: 'seal', name: '海豹', nickname: '雪泡', category: '海洋伙伴', color: '#658f9d' },
  { id: 'dolphin', name: '海豚', nickname: '海蓝', category: '海洋伙伴', color: '#658f9d' },
  { id: 'whale', name: '鲸鱼', nickname: '鲸糖', category: '海洋伙伴', color: '#658f9d' },
  { id: 'sea-turtle', name: '海龟', nickname: '绿豆', category: '海洋伙伴', color: '#658f9d' },
  { id: 'axolotl', name: '美西螈', nickname: '桃腮', category: '海洋伙伴', color: '#658f9d' },
  { id: 'frog', name: '青蛙', nickname: '荷叶', category: '森林伙伴', color: '#8da580' },
  { id: 'unicorn', name: '独角兽', nickname: '星糖', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'phoenix', name: '凤凰', nickname: '曦羽', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'griffin', name: '狮鹫', nickname: '麦羽', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'pegasus', name: '飞马', nickname: '云翼', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'leaf-sprite', name: '森林精灵', nickname: '芽芽', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'cloud-sprite', name: '云朵精灵', nickname: '朵云', category: '幻想伙伴', color: '#a08eb7' },
  { id: 'mammoth', name: '猛犸', nickname: '棉山', category: '远古伙伴', color: '#8da580' },
  { id: 'triceratops', name: '三角龙', nickname: '角角', category: '远古伙伴', color: '#8da580' },
  { id: 'stegosaurus', name: '剑龙', nickname: '叶背', category: '远古伙伴', color: '#8da580' },
  { id: 'tyrannosaurus', name: '霸王龙', nickname: '勇勇', category: '远古伙伴', color: '#8da580' },
];

export const k_unknown_species_name = '新伙伴';

const byId = new Map(k_pet_catalog.map((species) => [species.id, species]));

export function findSpecies(id: string | null | undefined): PetSpecies | undefined {
  return id == null ? undefined : byId.get(id);
}

export function speciesName(id: string | null | undefined): string {
  return findSpecies(id)?.name ?? k_unknown_species_name;
}

export type GrowthStage = 'baby' | 'growing' | 'mature';
export type PetStage = GrowthStage | 'egg';

// In order; a stage begins at its xp.
export const k_growth_stages: readonly { readonly stage: GrowthStage; readonly label: string; readonly fromXp: number }[] = [
  { stage: 'baby', label: '幼年期', fromXp: 0 },
  { stage: 'growing', label: '成长期', fromXp: 50 },
  { stage: 'mature', label: '成熟期', fromXp: 150 },
];

export function stageLabel(stage: GrowthStage): string {
  return k_growth_stages.find((entry) => entry.stage === stage)?.label ?? '';
}

// The fields of a class pet record the drawing reads.
export interface PetLike {
  readonly id: string;
  readonly species?: string | null;
  readonly name?: string | null;
  readonly xp?: number | null;
  readonly peakXp?: number | null;
  readonly hatched?: boolean | null;
  readonly lifeGeneration?: number | null;
  readonly deadAt?: string | number | null;
  readonly status?: string | null;
}

// A pet keeps the stage it reached: its peak xp counts, its current xp only when there is none.
export function growthStage(pet: Pick<PetLike, 'xp' | 'peakXp'>): GrowthStage {
  const xp = pet.peakXp ?? pet.xp ?? 0;
  let reached: GrowthStage = 'baby';
  for (const entry of k_growth_stages) {
    if (xp >= entry.fromXp) reached = entry.stage;
  }
  return reached;
}

export function isEgg(pet: Pick<PetLike, 'species' | 'hatched'>): boolean {
  return pet.species == null || pet.species === '' || pet.hatched === false;
}

export function petStage(pet: PetLike): PetStage {
  return isEgg(pet) ? 'egg' : growthStage(pet);
}

export function isDead(pet: Pick<PetLike, 'deadAt' | 'status'>): boolean {
  return (pet.deadAt != null && pet.deadAt !== '') || pet.status === 'dead';
}
